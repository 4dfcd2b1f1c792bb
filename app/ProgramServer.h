// The program as a local COM server, as the class library's server support
// starts it: at every start the type library and the NotebookHost class are
// registered again (with the UNREGSERVER switch they are removed instead); with
// REGSERVER or UNREGSERVER the program then ends; otherwise the class objects
// are registered for clients. AUTOMATION or EMBEDDING mark a start by an
// automation client. Switches: "-" or "/" and the word, letter case ignored.
#pragma once

#include <string>
#include <vector>

enum TServerStartMode { ssmNormal, ssmAutomation, ssmRegServer, ssmUnregServer };

// The mode the arguments (without the program's name) ask for.
TServerStartMode ServerStartMode(const std::vector<std::wstring>& Args);

// Runs the server start for Mode; answers false when the program must end
// now (after registering or unregistering). Registration failures are logged.
bool StartProgramServer(TServerStartMode Mode);
// Takes the class objects back from COM (at the program's end).
void StopProgramServer();

// True when an automation client started the program.
bool StartedByAutomation();
// Asked when the program is about to end: when an automation client started
// it and clients still hold its objects, the "Automation Warning" question;
// true when the program may end.
bool ProgramServerCanClose();

extern const wchar_t* const SAutomationWarning;
