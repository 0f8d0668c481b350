// Controls of the scripted mapping library (fake_map.cpp): a mapping of "CN=held" waits in the
// library while the gate is closed, as a request to a slow directory does.
#pragma once

namespace fake_map {

void close_gate();
void open_gate();
// Mappings waiting at the gate now.
unsigned waiting();

}  // namespace fake_map
