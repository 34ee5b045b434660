// What the real-window tests run in a child process on an X server. Each
// returns the number of checks that failed.
#pragma once

// Shows the main window, the About box, the open dialog and the failure
// question, and saves each as the server shows it into the folder in
// TAVELIN_SCREENSHOT_DIR once it has painted.
int SaveScreenshots(int argc, char **argv);

// Starts openbox and maximises the main window and the dialogs every way a
// user or a program can; each must be back at its size at once. The main
// window must still resize by its frame.
int TakeBackMaximisesUnderAWindowManager(int argc, char **argv);
