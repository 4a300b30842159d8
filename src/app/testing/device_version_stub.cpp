// The version entry point of a device library of another version, preloaded
// by the command-line test in front of the real one.
extern "C" __attribute__((visibility("default"))) const char* device_api_version() { return "9.9.9"; }
