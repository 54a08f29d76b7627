/* QORBuiltInFeatures.h: the feature algorithms that QOR answers itself.
 *
 * A host calls them like any plug-in feature (WConnector_CallFeatureAlgorithmSync_1) with one of
 * the UIDs below; they are reached only through top-level calls: a schema request for one of them
 * answers 14 (no plug-in provides it) and a nested call from a plug-in answers 1. UIDs compare in
 * full and case-sensitively.
 *
 * "QORInternal.Version" answers 0 with exactly two properties, in this order: the string
 * "FullVersionNumber" and the signed 32-bit integer "Changelist"; it reads no parameters.
 */
#ifndef QOR_QORBUILTINFEATURES_H
#define QOR_QORBUILTINFEATURES_H

/* Every built-in UID begins with this text; plug-in hosts never report such a UID as missing. */
#define QOR_BUILT_IN_FEATURE_PREFIX "QORInternal."

#define QOR_FEATURE_STILL_IMAGE_INGEST "QORInternal.StillImageIngest"
#define QOR_FEATURE_FETCH_FROM_DATACACHE "QORInternal.FetchFromDatacache"
#define QOR_FEATURE_VERSION "QORInternal.Version"

/* The result of "QORInternal.Version". */
#define QOR_VERSION_KEY_FULL_VERSION_NUMBER "FullVersionNumber"
#define QOR_VERSION_KEY_CHANGELIST "Changelist"
#define QOR_VERSION_FULL_VERSION_NUMBER "2.2.6"
#define QOR_VERSION_CHANGELIST 155804

#endif /* QOR_QORBUILTINFEATURES_H */
