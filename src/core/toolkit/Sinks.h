#pragma once
// The small interfaces through which the engine talks to whoever watches a run:
// a progress indicator, the look of a message line (the message view itself
// is the engine's, engine/RunMessages.h) and a pump that lets the caller's
// pending events run. Every one is optional; the engine never knows who listens.
#include <cstdint>
#include <functional>
#include <string>

namespace rz {

// Lets pending user-interface events run (the desktop program) or does
// nothing (the command line). Called between small units of work.
using EventPump = std::function<void()>;

// The progress bar of the current task.
class IProgressBar {
public:
    virtual ~IProgressBar() = default;
    virtual void SetMax(int max) = 0;
    virtual void SetPosition(int position) = 0;
    virtual int Max() const = 0;
    virtual int Position() const = 0;
    virtual void Step() { SetPosition(Position() + 1); }
};

// A progress bar that only keeps its values (tests, callers without a bar).
class TValueProgressBar : public IProgressBar {
public:
    void SetMax(int max) override { m_max = max; }
    void SetPosition(int position) override { m_position = position; }
    int Max() const override { return m_max; }
    int Position() const override { return m_position; }

private:
    int m_max = 100;
    int m_position = 0;
};

struct TRgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const TRgb &, const TRgb &) = default;
};

// How one line of the message view looks: first-line indent in points,
// colour, weight and slant, character height in pixels.
struct TMessageStyle {
    int indent = 0;
    TRgb color;
    bool bold = false;
    bool italic = false;
    int height = 12;
    friend bool operator==(const TMessageStyle &, const TMessageStyle &) = default;
};

} // namespace rz
