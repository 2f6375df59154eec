// The application object: sets up the process for the window and runs the main
// dialog modally; the program ends when the dialog ends.
#pragma once

struct WindowChoices;

class CKZBWriterApp {
public:
    // Runs the main dialog with what the command line chose; false, as the program
    // has no message loop of its own after it. Needs the GuiApplication of RunWindow.
    bool InitInstance(const WindowChoices& choices);
};

extern CKZBWriterApp theApp;

// The window mode of the program: connects to the desktop and runs theApp. Returns
// the process's exit status.
int RunWindow(int& argc, char** argv, const WindowChoices& choices);
