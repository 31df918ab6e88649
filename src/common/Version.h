#pragma once
// The version label of the About box, also reported by the web server.
inline constexpr const char* kVersionText = "Version 3.02.09 ModBus, YDN";
