// Diagnostics: the log writer and the debug trace.
