/* libQOR.so's own translation unit. The library is made of the modules' object files; its entry
 * work (the process-wide objects built at load, the teardown at unload) is in LibraryState.cpp. */
typedef int QorLibraryEntryUnit;
