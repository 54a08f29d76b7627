/* A plug-in that depends on a library in its own folder. */
int QorTestBaseValue(void);

__attribute__((visibility("default"))) int QorTestDependsValue(void) { return QorTestBaseValue() + 1; }
