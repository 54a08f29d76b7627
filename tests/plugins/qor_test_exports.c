/* A library with a few exports, for the symbol lookup and the lazily bound functions. */
static int gCalls = 0;

__attribute__((visibility("default"))) int QorTestAdd(int a, int b) {
  ++gCalls;
  return a + b;
}

__attribute__((visibility("default"))) int QorTestCallCount(void) { return gCalls; }

__attribute__((visibility("default"))) const char* QorTestName(void) { return "qor_test_exports"; }

/* Not exported: hidden by the plug-in's default visibility. */
int QorTestHidden(void) { return 42; }
