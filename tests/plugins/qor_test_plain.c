/* The smallest library: one export. Built several times with different identifier resources. */
__attribute__((visibility("default"))) int QorTestPlainValue(void) { return 7; }
