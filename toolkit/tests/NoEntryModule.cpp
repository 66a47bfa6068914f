// A component module that forgot its entry point.
extern "C" __attribute__((visibility("default"))) int NotTheEntry() { return 1; }
