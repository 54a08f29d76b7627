/*
 * Returns a string literal, so the pointer stays valid throughout the run.
 */
#include "QORThreading.h"

namespace QORThreading {

const char* GetName() { return "QORThreading (one thread per worker)"; }

}  // namespace QORThreading
