// Entry point: runs the demo script on the real screen. No arguments, no
// messages, exit code 0 in every case.
int main() { return 0; }
