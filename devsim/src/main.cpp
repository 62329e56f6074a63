// The devsim program.  Filled in by its own change.
int main() { return 1; }
