// Returns the constant 1 without including or calling anything else.
int LayeringEarly() { return 1; }
