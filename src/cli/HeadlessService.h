#pragma once
// "rozoruza-cli service": the program for a machine without a desktop. It
// runs in the foreground until SIGTERM (systemd's stop) and does what the
// desktop program does unattended, on the same schedule driver
// (app/ScheduleDriver.h): the four stored times, the catch-up of missed
// times when RecuperarBackups is on, the overdue warning — here an e-mail to
// the notification addresses at most once a day (app/OverdueMail.h) — and
// the update check, whose signed files it installs itself.
//
// It holds the program folder like the desktop program does: the
// configuration database for its whole life, the folder's service lock
// (app/ServicePresence.h) and, for its user, the desktop program's
// single-instance lock, so that a desktop program of the same user and the
// service never run together. It listens on the desktop program's channel
// (app/DesktopChannel.h): "status", "backup", the read-only commands and
// "config set" of the command line are answered here.
//
// One thread runs the loop: poll(2) over the channel and a wake pipe, with a
// time-out up to the next 900 ms tick (or the next scheduled second, so that
// a time fires even when the machine is slow), never busy in between. A
// run's engine, an update check and a mail each work on a thread of their
// own and wake the loop when they end; the database stays with the loop.
//
// Signals: SIGTERM and SIGINT end it (a run in progress is cancelled and
// recorded first: history record, staging folder emptied; exit code 0);
// SIGHUP rereads ROZoruza.ini, rozoruza.conf and the configuration record
// (after the run, when one is active).
//
// Updates: a check that leaves its files ready installs them once no run is
// active (app/UpdateInstall.h: signature and digests checked again, every
// file replaced or none), checks that the new program starts
// ("rozoruza-cli --version"), and then the service releases everything and
// executes its new self in the same process, with the same arguments: the
// process id systemd watches stays the same. An install that fails puts the
// old files back and the service goes on.
//
// The log goes to standard error for the journal (JournalLog.h): one line per
// run message with its level, the run's start and its end with the
// archive's name, size and error count, the warnings, the updates.
#include <string>
#include <vector>

namespace rz::cli {

// argv: the program's whole command line (for the restart after an update).
int RunHeadlessService(const std::vector<std::string> &argv);

} // namespace rz::cli
