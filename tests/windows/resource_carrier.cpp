// A GUI-subsystem program that does nothing: it only carries the executable's resources for the test.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
