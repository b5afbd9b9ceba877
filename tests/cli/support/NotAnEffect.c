/* A shared library that is not an effect: it exports neither entry point. */
int NotAnEffect(void) { return 0; }
