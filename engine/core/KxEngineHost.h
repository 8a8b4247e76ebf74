#pragma once
// What the engine asks of the program that runs it: the idle timer is
// started and stopped by posted events (handled on the main thread), and the
// event loop is told to end.

class CKxEngineHost {
public:
    // Event types the engine posts.
    static constexpr int kIdleStartEvent = 1000;  // the first user event type
    static constexpr int kIdleStopEvent = 0xFFFF; // the last user event type

    // Posts (never sends) an event of `type` to the program; any thread.
    virtual void PostIdleEvent(int type) = 0;
    // Ends the event loop; any thread.
    virtual void Quit() = 0;
    virtual ~CKxEngineHost() = default;
};
