// The media-access layer's entry points: the reader chosen for an asset path, and its
// installation as the media provider's reader factory.
#pragma once

#include <memory>

#include "ITemporalMedia.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

// The reader for inAssetPath, opened on it. By the last path component only: one holding ".mav"
// gets the .mav reader, else one holding ".wav" the .wav reader, else a reader over the bound
// media-access module with the generic UID (looked for under inParentFolder). 0 with the reader
// in outReader; 10 when no module serves; 3 when the reader refuses the path (no reader is handed
// out). Every refusal is logged.
QorError CreateMediaAccessReader(const UTF8String& inAssetPath, const UTF8String& inParentFolder,
                                 std::unique_ptr<ITemporalMedia>& outReader);

// Makes CreateMediaAccessReader the media provider's reader factory. Called by the library's
// load-time owner; the teardown's counterpart is CExtMediaAccess::ReleaseProcessModule.
void InstallMediaAccess();

}  // namespace QOR
