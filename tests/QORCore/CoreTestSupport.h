// Shared by the core's task and manager tests: a plug-in folder holding the core's test plug-in, a
// manager over it, a connection, requests built with their keys in the order the connection builds
// them, a host media table double and a media reader double.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../plugins/testplugin/TestPluginFeatures.h"
#include "Connector.h"
#include "ITemporalMedia.h"
#include "PluginTestSupport.h"
#include "ProcessObjects.h"
#include "PropertyList.h"
#include "PropertyPointer.h"
#include "QORManager.h"
#include "TemporalMediaProvider.h"

namespace QOR {
namespace Test {

// A feature-call request: "Name", "pFeatureUID", "AssetReference" (empty without an asset),
// "pParameters" (the parameters' top level), "CacheFilePath" (only when given), "ConnectionID".
inline PropertyList FeatureCallRequest(SInt32 inConnectionID, const char* inUID,
                                       const PropertyList& inParameters = PropertyList(),
                                       const char* inAsset = nullptr,
                                       const char* inCachePath = nullptr) {
  PropertyList request = GetRequestTemplates().mFeatureCall;
  request["pFeatureUID"].SetString(inUID);
  request["AssetReference"].SetString(inAsset != nullptr ? inAsset : "");
  request["pParameters"].SetNode(inParameters);
  if (inCachePath != nullptr) request["CacheFilePath"].SetString(inCachePath);
  request["ConnectionID"].SetInt32(inConnectionID);
  return request;
}

// A schema request: "Name", "pFeatureUID", "ConnectionID".
inline PropertyList SchemaRequest(SInt32 inConnectionID, const char* inUID) {
  PropertyList request = GetRequestTemplates().mSchemaRequest;
  request["pFeatureUID"].SetString(inUID);
  request["ConnectionID"].SetInt32(inConnectionID);
  return request;
}

// The connection request "Close": "Name", "ConnectionID".
inline PropertyList CloseRequest(SInt32 inConnectionID) {
  PropertyList request;
  request.AddStringNamed("Name", "Close");
  request.AddInt32Named("ConnectionID", inConnectionID);
  return request;
}

inline SInt32 Int32Of(const PropertyList& inList, const char* inName, SInt32 inFallback = -999) {
  const PropertyPointer value = inList[inName];
  return value.IsInt32() ? value.GetSInt32() : inFallback;
}

inline std::string StringOf(const PropertyList& inList, const char* inName) {
  const PropertyPointer value = inList[inName];
  return value.IsString() ? std::string(value.GetString()) : std::string("<none>");
}

// The SInt32 values of a binary (test.host's "Codes").
inline std::vector<SInt32> CodesOf(const PropertyList& inList) {
  const void* bytes = nullptr;
  SInt32 size = 0;
  std::vector<SInt32> codes;
  if (!inList["Codes"].GetBinary(&bytes, &size)) return codes;
  codes.resize(static_cast<size_t>(size) / sizeof(SInt32));
  if (!codes.empty()) std::memcpy(codes.data(), bytes, codes.size() * sizeof(SInt32));
  return codes;
}

// The bytes of a binary property as a list of its own.
inline PropertyList ListOfBinary(const PropertyList& inList, const char* inName) {
  const void* bytes = nullptr;
  SInt32 size = 0;
  PropertyList list;
  if (inList[inName].GetBinary(&bytes, &size) && size >= 4) list.SetData(bytes, size, true);
  return list;
}

// A plug-in folder with the core's test plug-in, a manager over it and one connection.
class CoreFixture {
 public:
  CoreFixture()
      : mPluginPath(mPlugins.Install("testplugin_core", "core.dll")),
        mLibrary(mPluginPath),
        mManager(std::make_shared<QORManager>(&GetAPILock())),
        mConnector(Connector::Create()) {
    mManager->SetPluginsFolder(ParentFolder().c_str());
  }
  ~CoreFixture() {
    mConnector->ClearTasks();
    mManager.reset();
  }

  // The folder above "QOR/Plug-ins/", ending with "/".
  std::string ParentFolder() const {
    const std::string folder = mPlugins.Folder();
    return folder.substr(0, folder.size() - std::string(PluginManager::kPluginsSubfolder).size());
  }

  // Sends a request from the connection: the manager's answer, the response in outResponse.
  QorError Send(const PropertyList& inRequest, PropertyList& outResponse) {
    return mManager->HandleRequest(mConnector, inRequest, outResponse);
  }
  // A feature call: the response; the manager's answer in mAnswer.
  PropertyList Call(const char* inUID, const PropertyList& inParameters = PropertyList(),
                    const char* inAsset = nullptr, const char* inCachePath = nullptr) {
    PropertyList response;
    mAnswer = Send(
        FeatureCallRequest(mConnector->GetID(), inUID, inParameters, inAsset, inCachePath),
        response);
    return response;
  }

  PluginFolder mPlugins;
  std::string mPluginPath;
  TestPluginLibrary mLibrary;
  std::shared_ptr<QORManager> mManager;
  std::shared_ptr<Connector> mConnector;
  QorError mAnswer = -1;
};

// A host media table that reports a fixed video size and counts its format calls.
class HostMediaStub {
 public:
  HostMediaStub(SInt32 inWidth, SInt32 inHeight) : mWidth(inWidth), mHeight(inHeight) {
    mTable.context = this;
    mTable.GetVideoFormat = &HostMediaStub::VideoFormat;
    mTable.GetAudioFormat = &HostMediaStub::AudioFormat;
    mTable.GetVideoFrame = &HostMediaStub::VideoFrame;
    mTable.GetAudioFrame = &HostMediaStub::AudioFrame;
  }
  HostMediaCallbacks* Table() { return &mTable; }
  int VideoFormatCalls() const { return mVideoFormatCalls.load(); }

 private:
  static HostMediaStub* Self(HostMediaCallbacks* inHost) {
    return static_cast<HostMediaStub*>(inHost->context);
  }
  static QorError VideoFormat(HostMediaCallbacks* inHost, int32_t* outWidth, int32_t* outHeight,
                              int32_t* outPixelFormat, SFrac64* outDuration,
                              SFrac64* outFrameRate, int32_t* outMaxVideoBytes) {
    HostMediaStub* self = Self(inHost);
    ++self->mVideoFormatCalls;
    if (outWidth != nullptr) *outWidth = self->mWidth;
    if (outHeight != nullptr) *outHeight = self->mHeight;
    if (outPixelFormat != nullptr) *outPixelFormat = 0;
    if (outDuration != nullptr) *outDuration = SFrac64(10, 1);
    if (outFrameRate != nullptr) *outFrameRate = SFrac64(25, 1);
    if (outMaxVideoBytes != nullptr) *outMaxVideoBytes = self->mWidth * self->mHeight * 4;
    return kQorError_NoError;
  }
  static QorError AudioFormat(HostMediaCallbacks*, int32_t*, int32_t*, int32_t*, int32_t*,
                              SFrac64*, int32_t*) {
    return kQorError_NoAudio;
  }
  static QorError VideoFrame(HostMediaCallbacks*, const SFrac64*, void*, int32_t, SFrac64*) {
    return kQorError_NoVideo;
  }
  static QorError AudioFrame(HostMediaCallbacks*, const SFrac64*, int32_t*, void*, SFrac64*,
                             SFrac64*) {
    return kQorError_NoAudio;
  }

  HostMediaCallbacks mTable{};
  SInt32 mWidth;
  SInt32 mHeight;
  std::atomic<int> mVideoFormatCalls{0};
};

// A reader whose video is as wide as its path is long, times 10 (so each asset reads apart).
class SizedReader : public ITemporalMedia {
 public:
  QorError OpenFilePath(const char* inPath) override {
    mWidth = static_cast<SInt32>(std::string(inPath).size()) * 10;
    return kQorError_NoError;
  }
  QorError GetVideoFormat(SInt32* outWidth, SInt32* outHeight, SInt32* outPixelFormat,
                          AvTime* outDuration, SFrac64* outFrameRate,
                          SInt32* outMaxVideoBytes) override {
    if (outWidth != nullptr) *outWidth = mWidth;
    if (outHeight != nullptr) *outHeight = 10;
    if (outPixelFormat != nullptr) *outPixelFormat = 0;
    if (outDuration != nullptr) *outDuration = AvTime(1.0);
    if (outFrameRate != nullptr) *outFrameRate = SFrac64(25, 1);
    if (outMaxVideoBytes != nullptr) *outMaxVideoBytes = mWidth * 40;
    return kQorError_NoError;
  }
  QorError GetAudioFormat(SInt32*, SInt32*, SInt32*, SInt32*, AvTime*, SInt32*) override {
    return kNoAudio;
  }
  QorError GetVideoFrame(const AvTime*, void*, SInt32, AvTime*) override { return kNoVideo; }
  QorError GetAudioFrame(const AvTime*, SInt32*, void*, AvTime*, AvTime*) override {
    return kNoAudio;
  }

 private:
  SInt32 mWidth = 0;
};

// Installs a reader factory that makes SizedReaders, for the life of the object.
class SizedReaderFactory {
 public:
  SizedReaderFactory() : mPrevious(SetTemporalMediaReaderFactory(&Create)) {}
  ~SizedReaderFactory() { SetTemporalMediaReaderFactory(mPrevious); }
  SizedReaderFactory(const SizedReaderFactory&) = delete;
  SizedReaderFactory& operator=(const SizedReaderFactory&) = delete;

 private:
  static QorError Create(const UTF8String& inAssetPath, const UTF8String&,
                         std::unique_ptr<ITemporalMedia>& outReader) {
    outReader.reset(new SizedReader);
    return outReader->OpenFilePath(inAssetPath.c_str()) == kQorError_NoError
               ? kQorError_NoError
               : kQorError_FileNotFound;
  }
  TemporalMediaReaderFactory mPrevious;
};

}  // namespace Test
}  // namespace QOR
