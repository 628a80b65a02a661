#pragma once

#include "host/script.h"

#include <string>
#include <vector>

namespace host {

class ChatWindow;

// Runs script commands against a chat window; problems go to `errors` and the run goes on.
void runScript(ChatWindow& window, const std::vector<ScriptCommand>& commands, std::vector<std::string>& errors);

// The conversation in text order, then the host log; UTF-8 lines.
std::vector<std::string> dumpLines(ChatWindow& window);

// Lets the event loop deliver what is pending (posted messages, layout).
void pumpEvents(int milliseconds = 0);

} // namespace host
