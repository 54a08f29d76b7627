/* A shared library that qor_test_depends needs; found beside it through the run path $ORIGIN. */
__attribute__((visibility("default"))) int QorTestBaseValue(void) { return 1000; }
