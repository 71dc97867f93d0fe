/* Placeholder replaced by the fixture tooling. */
int main(void) { return 0; }
