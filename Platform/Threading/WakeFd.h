// A descriptor that a thread blocked in poll(2) also watches, so another
// thread can end its wait at once (an eventfd). Signal is safe from any
// thread; Clear and Get belong to the waiting thread.
#pragma once

class WakeFd {
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    // -1 when the system gave no descriptor; waits then end only by their time-outs.
    int Get() const { return fd; }
    void Signal();
    // Takes back every Signal so far.
    void Clear();

private:
    int fd;
};
