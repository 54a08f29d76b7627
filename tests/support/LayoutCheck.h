/* The run-time half of the C layout programs. CHECK counts every check and names each one that
 * fails, so that one run lists every broken fact instead of stopping at the first; a program ends
 * its main with `return LayoutCheckSummary();`. Plain C: the programs are built as C, not C++. */
#ifndef QOR_TEST_LAYOUT_CHECK_H
#define QOR_TEST_LAYOUT_CHECK_H

#include <stddef.h>
#include <stdio.h>

static int gLayoutChecks = 0;
static int gLayoutFailures = 0;

#define CHECK(cond)                                                                    \
  do {                                                                                 \
    ++gLayoutChecks;                                                                   \
    if (!(cond)) {                                                                     \
      fprintf(stderr, "%s:%d: layout check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++gLayoutFailures;                                                               \
    }                                                                                  \
  } while (0)

/* The byte offset of the n-th pointer-sized word of a table. */
#define WORD(n) ((size_t)(n) * sizeof(void*))

/* Prints the tally; answers the program's exit code (1 when any check failed). */
static inline int LayoutCheckSummary(void) {
  if (gLayoutFailures != 0) {
    fprintf(stderr, "%d passed, %d failed\n", gLayoutChecks - gLayoutFailures, gLayoutFailures);
    return 1;
  }
  printf("%d passed, 0 failed\n", gLayoutChecks);
  return 0;
}

#endif /* QOR_TEST_LAYOUT_CHECK_H */
