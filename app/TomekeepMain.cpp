// Program entry of Tomekeep. The main window is not built yet: the program
// initialises its foundation and ends.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    return 0;
}
