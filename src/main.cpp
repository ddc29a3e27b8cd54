// Program entry; joined with the host layer.
int main() { return 0; }
