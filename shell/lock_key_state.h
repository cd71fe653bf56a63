#pragma once

namespace qelt {

// Which of the three lock keys are on, as the X server's keyboard indicators say.
struct LockKeyState {
    bool caps = false;
    bool num = false;
    bool scroll = false;

    // Reads the indicators; all off when the program does not run on an X server.
    static LockKeyState read();
};

}  // namespace qelt
