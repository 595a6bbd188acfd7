/* A library for the loading tests. */
int kltpcAnswer(void) { return 42; }
