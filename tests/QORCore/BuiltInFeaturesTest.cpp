/*
 * Exercises RunCommandsFromParameters, which takes the node a key names in a parameter list, makes
 * a feature call from it and appends the response to an output list. The fixture points the
 * process's manager at the test plug-in's folder; the tests then check the returned answer, what
 * the output holds and whether the connection gained a task.
 */
#include "BuiltInFeatures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Connector.h"
#include "CoreTestSupport.h"
#include "LogCapture.h"
#include "PropertyPointer.h"
#include "QORManager.h"
#include "UTF8String.h"

namespace QOR {
namespace {

namespace QT = ::QOR::Test;

// Commands are feature calls through the process's manager, as a host's are.
class RunCommandsTest : public ::testing::Test {
 protected:
  RunCommandsTest() {
    // mCore's own manager knows this folder already, but the commands run through the process's
    // instance, which has to be told separately.
    QORManager::Instance()->SetPluginsFolder(UTF8String(mCore.ParentFolder().c_str()));
  }
  ~RunCommandsTest() override {
    // This body runs before the members are destroyed, so tasks, connection and manager go while
    // mCore still holds the plug-in library.
    mConnector->ClearTasks();
    mConnector.reset();
    QORManager::DestroyInstance();
  }

  QT::CoreFixture mCore;
  QT::LogCapture mLog;
  std::shared_ptr<Connector> mConnector = Connector::Create();
};

TEST_F(RunCommandsTest, NoCommandMeansNoCall) {
  PropertyList parameters;
  parameters.AddInt32Named("NotANode", 3);
  parameters.AddNodeNamed("Empty", PropertyList());
  // A missing key, a value that is no node and a node without properties each answer 0 and leave
  // the output untouched.
  for (const char* key : {"Absent", "NotANode", "Empty"}) {
    SCOPED_TRACE(key);
    PropertyList output("Kept%i", 1);
    EXPECT_EQ(0, RunCommandsFromParameters(UTF8String("test.code"), mConnector, key, parameters,
                                           nullptr, output));
    EXPECT_EQ(PropertyList("Kept%i", 1), output);
  }
  EXPECT_EQ(0u, mConnector->GetTaskCount()) << "no feature call was made";
}

TEST_F(RunCommandsTest, TheResponseIsAppendedAndTheAnswerPassedOn) {
  PropertyList parameters;
  parameters.AddNodeNamed("Go", PropertyList("Code%i", 0));
  parameters.AddNodeNamed("Fail", PropertyList("Code%i", 1));
  PropertyList output("Kept%i", 1);
  EXPECT_EQ(0, RunCommandsFromParameters(UTF8String("test.code"), mConnector, "Go", parameters,
                                         nullptr, output));
  EXPECT_EQ(1, QT::Int32Of(output, "Kept"));
  EXPECT_EQ("code", QT::StringOf(output, "Answer"));
  EXPECT_EQ(0, QT::Int32Of(output, "Code"));

  // A failure's response is kept, its error included; the extra properties follow the command's.
  PropertyList failed;
  // "Code" is now given twice, 1 by the command and 7 here; the answer 1 shows which one the
  // feature reads.
  const PropertyList extra("Code%iExtra%i", 7, 2);
  EXPECT_EQ(1, RunCommandsFromParameters(UTF8String("test.code"), mConnector, "Fail", parameters,
                                         &extra, failed));
  EXPECT_EQ(1, QT::Int32Of(failed, "Code")) << "the command's own parameters come first";
  EXPECT_EQ(1, QT::Int32Of(failed, "QorError"));
}

}  // namespace
}  // namespace QOR
