// dod-capture: the demo script on the headless back end.
int main() { return 0; }
