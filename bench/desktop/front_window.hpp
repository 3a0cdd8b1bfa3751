#pragma once
// Kept apart from the benchmark: Xlib's macros (Status, Window, ...) clash with the core's names.

// Brings the top-level window of this title to the front and gives it the keyboard, as a window
// manager does when the trader clicks it (the displays of these runs have none). False when no
// window has the title.
bool activate_window(const char* title);
