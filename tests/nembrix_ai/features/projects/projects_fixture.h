/*
 * Builds the JSON records that the local fake service hands out and runs a ProjectsController
 * against them through a signed-in hub. A test fills the service with seed() and
 * seedConversations(), then calls makeProjects() and refreshes the controller, because seeding
 * changes only the service's store and not what a controller has already loaded. The list helpers
 * flatten results into string lists, so one comparison checks both content and order.
 */
#pragma once
// Projects on the signed-in hub against the local fake service.

#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "support/page_window.h"
#include "support/qt_printers.h"
#include "support/signed_in_hub.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QStringList>

namespace projecttest {

using namespace std::chrono_literals;
using hubtest::start;
using pagetest::press;
using pagetest::Window;

inline AppStrings texts() { return AppStrings(QStringLiteral("en")); }

// A project as the service stores it; `files` are "id:name:size" with an optional ":t" for truncated.
inline Json project(int id, const char *name, QStringList files = {}, const Json &instructions = Json()) {
    // "f1:notes.md:1536:t" gives id f1, name notes.md, size 1536 and truncated true. Parts left
    // out read as empty strings, so "f1:notes.md" has size 0 and is not truncated. A name cannot
    // hold a colon, since it would be split.
    Json list = Json::array();
    for (const QString &f : files) {
        const QStringList parts = f.split(':');
        list.push_back(Json{{"id", parts.value(0).toStdString()},
                            {"name", parts.value(1).toStdString()},
                            {"size", parts.value(2).toLongLong()},
                            {"truncated", parts.value(3) == QLatin1String("t")}});
    }
    return Json{{"id", id}, {"name", name}, {"instructions", instructions}, {"conversation_count", 0},
                {"files", list}};
}

// A conversation as the service stores it.
inline Json conversation(int id, const char *title, std::optional<int> projectId = std::nullopt) {
    return Json{{"id", id},
                {"title", title},
                {"pinned", false},
                {"archived", false},
                {"project_id", projectId ? Json(*projectId) : Json()},
                {"last_message_at", Json()},
                {"messages", Json::array()}};
}

inline Json pageOf(const Json &items, const Json &next = Json()) {
    return Json{{"items", items}, {"next_cursor", next}};
}

inline QStringList idsOf(const QList<Project> &projects) {
    QStringList out;
    for (const Project &p : projects) out << p.id + QLatin1Char(':') + p.name;
    return out;
}

// No project and a project without files both give an empty list, so a test that must tell them
// apart has to check the optional itself.
inline QStringList fileIdsOf(const std::optional<Project> &project) {
    QStringList out;
    if (project)
        for (const ProjectFile &f : project->files) out << f.id;
    return out;
}

inline QStringList conversationIdsOf(const QList<ConversationSummary> &rows) {
    QStringList out;
    for (const ConversationSummary &r : rows) out << r.id;
    return out;
}

class ProjectsTest : public ::testing::Test {
protected:
    hubtest::SignedInHub env;
    FakeNembrixService &service = env.service;
    std::unique_ptr<ProjectsController> projects;
    // Runs on across controllers: makeProjects() does not set it back to 0.
    int notifications = 0;

    void TearDown() override {
        // The controller goes while env, whose API it was built on, is still alive.
        if (projects) projects->dispose();
        projects.reset();
    }

    ProjectsController &makeProjects() {
        // A second call destroys the earlier controller, so views built on that one must be closed
        // first.
        projects = std::make_unique<ProjectsController>(env.api());
        QObject::connect(projects.get(), &ProjectsController::changed, [this] { ++notifications; });
        return *projects;
    }

    // The service lists these projects, in this order.
    void seed(std::initializer_list<Json> listed) {
        service.projects = Json::array();
        for (const Json &p : listed) service.projects.push_back(p);
    }
    // The service lists these conversations, in this order (it serves the newest, the last stored, first).
    void seedConversations(std::initializer_list<Json> listed) {
        service.conversations = Json::array();
        // Listing 11, 12, 13 stores 13, 12, 11, so 11 is stored last and served first.
        for (auto it = std::rbegin(listed); it != std::rend(listed); ++it) service.conversations.push_back(*it);
    }
};

} // namespace projecttest
