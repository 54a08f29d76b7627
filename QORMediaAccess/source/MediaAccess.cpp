/*
 * Picks a reader for a media asset by its file name, opens it and hands it out only when opening
 * worked. InstallMediaAccess registers this choice with the media provider, which then calls it as
 * its factory.
 */
#include "MediaAccess.h"

#include <cstring>
#include <string>
#include <utility>

#include "CExtMediaAccess.h"
#include "LogMessage.h"
#include "QOR/QORMediaAccess.h"
#include "TemporalMediaMav.h"
#include "TemporalMediaProvider.h"
#include "TemporalMediaWave.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORMediaAccess";

// The last path component: a dotted folder never lends its dot to the file.
std::string LastComponent(const UTF8String& inPath) {
  // "/clips.wav/tone.mp3" gives "tone.mp3", which goes to the module and not to the .wav reader.
  const char* text = inPath.c_str();
  const char* slash = std::strrchr(text, '/');
  return std::string(slash != nullptr ? slash + 1 : text);
}

}  // namespace

QorError CreateMediaAccessReader(const UTF8String& inAssetPath, const UTF8String& inParentFolder,
                                 std::unique_ptr<ITemporalMedia>& outReader) {
  outReader.reset();
  const std::string name = LastComponent(inAssetPath);
  std::unique_ptr<ITemporalMedia> reader;
  // The match is case-sensitive and may be anywhere in the name: "a.mav.bak" counts as .mav, while
  // "A.MAV" goes to the module.
  if (name.find(".mav") != std::string::npos) {
    reader.reset(new TemporalMediaMav());
  } else if (name.find(".wav") != std::string::npos) {
    reader.reset(new TemporalMediaWave());
  } else {
    ITemporalMedia* module = nullptr;
    const QorError error =
        CExtMediaAccess::Create(QOR_MEDIAACCESS_GENERIC_UID, inParentFolder, &module);
    // Owned before the test, so no return path can leak it.
    reader.reset(module);
    if (error != kQorError_NoError || !reader) {
      QOR_LOG_ERROR(kComponent, "%s: no media-access module serves it (error %d)",
                    inAssetPath.c_str(), static_cast<int>(error));
      return kQorError_NotFound;
    }
  }
  const QorError opened = reader->OpenFilePath(inAssetPath.c_str());
  if (opened != kQorError_NoError) {
    QOR_LOG_ERROR(kComponent, "%s: the reader refused it (error %d)", inAssetPath.c_str(),
                  static_cast<int>(opened));
    // The reader's own code appears only in the log; the caller gets this one whatever the cause,
    // and the reader is deleted on return.
    return kQorError_FileNotFound;
  }
  outReader = std::move(reader);
  return kQorError_NoError;
}

void InstallMediaAccess() { SetTemporalMediaReaderFactory(CreateMediaAccessReader); }

}  // namespace QOR
