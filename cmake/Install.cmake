# Install rules: filled in with the module frame.
