// The ingest part of QOR::Task: its set-up, its step and the hook its progress loop calls when an
// ingest stops early (a cancel or a step error). Ingests are not available in this build: the
// set-up refuses them, so the step and the hook never run.
#include "LogMessage.h"
#include "Task.h"

namespace QOR {

QorError Task::SetupIngest() {
  QOR_LOG_ERROR("QORCore", "Ingest is not available");
  return kQorError_NotFound;
}

Float64 Task::IngestStep(Float64 inProgress, QorError& outError) {
  (void)inProgress;
  outError = kQorError_NotFound;
  return 1.0;
}

void Task::StopIngest() {}

}  // namespace QOR
