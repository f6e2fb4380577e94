// The Ansible module on the real engine: ansible-playbook -c local runs one
// varo_node task per step against this host, as a fleet rollout would.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file_util.h"
#include "core/install_layout.h"
#include "engine_fixture.h"

namespace varo::engine_test {
namespace {

// Each call of Task is a complete ansible-playbook run, so what one run leaves on the host is the
// starting point of the next.
class AnsibleEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
    // MkdirAll's result counts as true on failure, hence ASSERT_FALSE. The directory is made here
    // because the test stages the image archive before any install has run.
    ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
  }

  // One run of the task with these extra variables; the task's result.
  nlohmann::json Task(const std::vector<std::string>& vars, bool check = false) {
    // Every run uses the same path, so the old file is removed first; otherwise a run that wrote
    // nothing would pass off the previous result as its own.
    const std::string resultFile = scratch + "/result.json";
    ::unlink(resultFile.c_str());
    // The comma after "localhost" makes Ansible read it as a list of hosts and not as the name of
    // an inventory file.
    std::vector<std::string> argv = {"ansible-playbook",
                                     "-c",
                                     "local",
                                     "-i",
                                     "localhost,",
                                     ANSIBLE_TASK,
                                     "-e",
                                     std::string("binary=") + VARO_PROGRAM,
                                     "-e",
                                     "result_file=" + resultFile,
                                     "-e",
                                     "ansible_python_interpreter=/usr/bin/python3"};
    // Ansible splits key=value text at spaces, so a value passed here must not contain an unquoted
    // one.
    for (const auto& v : vars) {
      argv.emplace_back("-e");
      argv.push_back(v);
    }
    if (check) argv.emplace_back("--check");
    // Ansible's own files stay in the test's directory.
    ProcessResult r = RunProgram(argv, {"ANSIBLE_COLLECTIONS_PATH=" ANSIBLE_COLLECTIONS,
                                        "ANSIBLE_HOME=" + scratch + "/ansible",
                                        "ANSIBLE_LOCAL_TEMP=" + scratch + "/ansible/tmp",
                                        "ANSIBLE_REMOTE_TEMP=" + scratch + "/ansible/tmp", "ANSIBLE_NOCOLOR=1"});
    // ASSERT_* needs a function returning void, so a failed run is recorded here and the result
    // file is still looked at.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // With `false` as the last argument, bad JSON gives a discarded value and no exception; that
    // value is not an object and is caught below.
    auto j = nlohmann::json::parse(Slurp(resultFile), nullptr, false);
    if (!j.is_object()) {
      ADD_FAILURE() << "no task result: " << r.out << r.err;
      // Looking up "changed" in an empty object yields null, which equals neither true nor false,
      // so the caller's checks fail without a crash.
      return nlohmann::json::object();
    }
    return j;
  }
};

TEST_F(AnsibleEngineTest, InstallRotateAndRemoveTwiceEach) {
  const std::string first = scratch + "/first.bin";
  const std::string second = scratch + "/second.bin";
  WriteMasterKey(first, "first fleet certificate");
  WriteMasterKey(second, "second fleet certificate");
  StageImageArchive(nodeEnv.layout.ImagesTarballPath);

  nlohmann::json installed = Task({"state=present", "master_key_file=" + first});
  EXPECT_EQ(installed["changed"], true) << installed.dump(2);
  EXPECT_EQ(installed["status"]["service_status"], "Running") << installed.dump(2);
  // The same key again must count as no change; this is what makes a repeated rollout harmless.
  EXPECT_EQ(Task({"state=present", "master_key_file=" + first})["changed"], false);

  // Check mode: the rotation is reported and nothing is touched.
  const std::string key = Sha256Of(nodeEnv.layout.MasterKeyPath);
  // A recreated container gets a new ID, so an equal ID after the check run shows that it was not
  // replaced.
  const std::string id = ContainerID("nodekeeper");
  nlohmann::json checked = Task({"state=present", "master_key_file=" + second}, true);
  EXPECT_EQ(checked["changed"], true) << checked.dump(2);
  EXPECT_NE(checked["actions"].dump().find("replace the credential"), std::string::npos) << checked.dump(2);
  EXPECT_EQ(Sha256Of(nodeEnv.layout.MasterKeyPath), key);
  EXPECT_EQ(ContainerID("nodekeeper"), id);

  // The same variables as in the check run, now applied: the installed key must match the second
  // file by its hash, and the node must be connected with it.
  nlohmann::json rotated = Task({"state=present", "master_key_file=" + second});
  EXPECT_EQ(rotated["changed"], true) << rotated.dump(2);
  EXPECT_EQ(Sha256Of(nodeEnv.layout.MasterKeyPath), Sha256Of(second));
  EXPECT_EQ(rotated["status"]["cloud_connected"], true) << rotated.dump(2);

  nlohmann::json removed = Task({"state=absent"});
  EXPECT_EQ(removed["changed"], true) << removed.dump(2);
  EXPECT_EQ(removed["status"]["installed"], false);
  EXPECT_EQ(ContainerStatus("nodekeeper"), "");
  // Removing what is already gone succeeds and reports no change, since Task also expects exit
  // status 0.
  EXPECT_EQ(Task({"state=absent"})["changed"], false);
}

}  // namespace
}  // namespace varo::engine_test
