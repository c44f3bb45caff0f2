#pragma once

// The application's entry point: builds the services and runs the UI until the window closes.
int nembrixAiMain(int argc, char **argv);
