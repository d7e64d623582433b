// Returns the constant 2 and needs no other code.
int LayeringLater() { return 2; }
