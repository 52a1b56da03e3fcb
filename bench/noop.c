/* A program that does nothing: the start-up cost of a dynamically linked C
 * program, for comparison. */
int main(void) { return 0; }
