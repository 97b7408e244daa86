#!/usr/bin/python3
"""Names a private accessibility bus on the session bus, as at-spi-bus-launcher
names its own: owns org.a11y.Bus, answers org.a11y.Bus.GetAddress with the
address given, and reports accessibility on (org.a11y.Status). Programs look
there for the bus to register their accessibility tree on.

    accessibility_bus_name.py ADDRESS

Runs until it is ended (SIGTERM); it needs DBUS_SESSION_BUS_ADDRESS.
"""
import signal
import sys

from gi.repository import Gio, GLib

INTERFACES = """
<node>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg type="s" direction="out"/></method>
  </interface>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="readwrite"/>
    <property name="ScreenReaderEnabled" type="b" access="readwrite"/>
  </interface>
</node>
"""


def main():
    address = sys.argv[1]
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)

    def call(connection, sender, path, interface, method, parameters, invocation):
        if interface == "org.a11y.Bus" and method == "GetAddress":
            invocation.return_value(GLib.Variant("(s)", (address,)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def get_property(connection, sender, path, interface, name):
        return GLib.Variant("b", True)

    def set_property(connection, sender, path, interface, name, value):
        return True

    def acquired(connection, name):
        for interface in node.interfaces:
            connection.register_object("/org/a11y/bus", interface, call, get_property, set_property)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE, acquired, None,
                     lambda *a: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
