/* The program around the version resources: it only has to link. */
int main(void) { return 0; }
