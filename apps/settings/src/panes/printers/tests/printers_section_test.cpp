/*
 * Checks the resource tree that printers_section_from builds from plain lists of queues and jobs,
 * with no pane or backend involved. One test reads the ids, kinds and actions of a small mixed
 * input and gathers destructive actions from both levels of the tree; the other overfills both
 * lists. Both rely on the children being one flat list, queues first and jobs after, so an index
 * tells which item is being checked.
 */
#include <gtest/gtest.h>

#include "panes/printers/printers_section.hpp"

namespace printers_section_test {

namespace printing = os_actions::printing;

// Keeps the order of the actions, so comparing its result checks order as well as membership.
std::vector<std::string> ids_of(const actions::Resource& r) {
  std::vector<std::string> out;
  for (const auto& a : r.actions) out.push_back(a.id);
  return out;
}

TEST(PrintersSection, QueuesComeBeforeJobsWithTheActionsTheirStateAllows) {
  std::vector<printing::PrintQueue> queues = {
      {.name = "Office", .state = printing::QueueState::printing},
      {.name = "Lab", .state = printing::QueueState::paused},
  };
  std::vector<printing::PrintJob> jobs = {{.id = "Office-7"}};
  const auto section = actions::printers_section_from(queues, jobs);
  EXPECT_EQ(section.id, "settings.section:printers");
  EXPECT_EQ(ids_of(section), (std::vector<std::string>{"refresh", "discover"}));
  // A fatal check, because the lines below index the children up to 2.
  ASSERT_EQ(section.children.size(), 3u);
  EXPECT_EQ(section.children[0].id, "settings.printer:Office");
  EXPECT_EQ(ids_of(section.children[0]), (std::vector<std::string>{"set-default", "pause", "remove"}));
  EXPECT_EQ(section.children[1].id, "settings.printer:Lab");
  EXPECT_EQ(ids_of(section.children[1]), (std::vector<std::string>{"set-default", "enable", "remove"}));
  EXPECT_EQ(section.children[1].actions[1].title, "Enable printer");
  EXPECT_EQ(section.children[2].id, "settings.print-job:Office-7");
  EXPECT_EQ(section.children[2].kind, "settings.print-job");
  EXPECT_EQ(ids_of(section.children[2]), (std::vector<std::string>{"cancel", "retry"}));

  // Only removing a queue is destructive.
  std::vector<std::string> destructive;
  for (const auto& spec : section.actions) {
    if (spec.is_destructive) destructive.push_back(spec.id);
  }
  for (const auto& item : section.children) {
    for (const auto& spec : item.actions) {
      if (spec.is_destructive) destructive.push_back(item.id + "/" + spec.id);
    }
  }
  EXPECT_EQ(destructive, (std::vector<std::string>{"settings.printer:Office/remove", "settings.printer:Lab/remove"}));
}

TEST(PrintersSection, PublishesAtMost256QueuesAnd256Jobs) {
  std::vector<printing::PrintQueue> queues(300);
  std::vector<printing::PrintJob> jobs(300);
  for (std::size_t i = 0; i < 300; ++i) {
    queues[i].name = "Q" + std::to_string(i);
    jobs[i].id = "Q-" + std::to_string(i + 1);
  }
  const auto section = actions::printers_section_from(queues, jobs);
  ASSERT_EQ(section.children.size(), 512u);
  // Each list is capped on its own: Q0 to Q255 fill indexes 0 to 255, so index 256 holds the first
  // job, numbered from 1.
  EXPECT_EQ(section.children[255].id, "settings.printer:Q255");
  EXPECT_EQ(section.children[256].id, "settings.print-job:Q-1");
}

}  // namespace printers_section_test
