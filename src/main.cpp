// Entry point; start-up lives in core/.
int main() { return 0; }
