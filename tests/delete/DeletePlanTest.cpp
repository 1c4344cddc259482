// The delete flow's plan: the question each delete asks and what goes with it.
#include <gtest/gtest.h>
#include <string>

#include "delete/DeleteFlow.h"
#include "delete/DeleteSupport.h"
#include "model/NodePath.h"
#include "model/SizeText.h"

namespace {

using DeletePlanTest = DeviceTreeTest;

TEST_F(DeletePlanTest, QuestionsNameWhatGoes) {
    const std::string attachments = "/private/var/mobile/Library/SMS/Attachments/0a";
    fileNode("Message Attachments/A.JPG", attachments + "/G1/A.JPG", 100);
    fileNode("Message Attachments/B.pdf", attachments + "/G1/B.pdf", 50);
    fileNode("Message Attachments/C.JPG", attachments + "/G2/C.JPG", 70);
    fileNode("Others/private/var/mobile/Library/Caches/x", "/private/var/mobile/Library/Caches/x", 30);
    fileNode("Others/private/var/mobile/Library/Caches/y", "/private/var/mobile/Library/Caches/y", 20);
    fileNode("Applications/Notes/Notes.app/Notes", "/private/var/mobile/Applications/N/Notes.app/Notes", 9);
    fileNode("Application Data/Notes/Documents/d", "/private/var/mobile/Applications/N/Documents/d", 5700);
    fileNode("Cydia Packages/lone/usr/share/lone/data", "/usr/share/lone/data", 4);
    struct Case {
        std::string categoryPath;
        bool askEveryTime;
        std::string title, message, button; // no question when title is empty
        bool mustConfirm;
    } cases[] = {
        {"Message Attachments/A.JPG", false,
         "Delete A.JPG and 1 other file in its folder (" + sizeText(150) + ")?", "", "Delete", true},
        // Alone in its folder: asked only where every delete is.
        {"Message Attachments/C.JPG", false, "", "", "", false},
        {"Message Attachments/C.JPG", true, "Delete \u2026/G2/C.JPG (" + sizeText(70) + ")?", "", "Delete",
         false},
        {"Others/private/var/mobile/Library/Caches", true,
         "Delete \u2026/Library/Caches (" + sizeText(50) + ")?", "", "Delete", false},
        {"Others/private/var/mobile/Library/Caches", false, "", "", "", false},
        {"Applications/Notes", false, "Uninstall Notes?", "Its data, " + sizeText(5700) + ", is removed too.",
         "Uninstall", true},
        {"Cydia Packages/lone", false, "Uninstall lone?", "", "Uninstall", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.categoryPath + (c.askEveryTime ? " (asking every time)" : ""));
        DeletePlan plan = planDelete(*nodePathForCategoryPath(root, c.categoryPath), c.askEveryTime);
        ASSERT_TRUE(plan.deletable());
        EXPECT_EQ(plan.mustConfirm(), c.mustConfirm);
        if (c.title.empty()) {
            EXPECT_FALSE(plan.question);
            continue;
        }
        ASSERT_TRUE(plan.question);
        EXPECT_EQ(plan.question->title, c.title);
        EXPECT_EQ(plan.question->message, c.message);
        EXPECT_EQ(plan.question->confirmButton, c.button);
    }
    // A node that cannot be deleted has no plan to ask about.
    EXPECT_FALSE(planDelete(*nodePathForCategoryPath(root, "Applications/Notes/Notes.app")).deletable());
    // A kind outside 1-5 never reaches a deleter.
    DeletePlan none = planDelete(NodePath{root});
    EXPECT_THROW(runDelete(none), ZVDException);
}

} // namespace
