/* A loadable library that is not a module of this interface: it lacks QueryModule. The render
 * tests hand it to --plugin. */
__attribute__((visibility("default"))) int NotTheEntryYouWant(void) { return 1; }
