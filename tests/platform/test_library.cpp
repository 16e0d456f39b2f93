// Loaded at run time by the dynamic loading tests.

extern "C" int platformTestAnswer() { return 42; }
