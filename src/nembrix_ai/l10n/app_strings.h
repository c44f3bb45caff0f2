#pragma once

#include "nembrix_ai/api/approval.h"
#include "nembrix_ai/api/task.h"
#include "nembrix_ai/api/task_step.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

class QWidget;

// Every text the application shows outside the account pages, in one of nine
// languages (ar, de, en, es, et, fi, fr, pl, tr). A key missing from the
// language's table falls back to English and then to the key itself; {name}
// placeholders are filled from the values the caller gives.
//
// Cheap to copy: it holds the language code and a pointer to a constant table.
class AppStrings {
public:
    using Table = QHash<QString, QString>;
    // Placeholder values, applied in this order. Integers appear in decimal,
    // texts unchanged, anything else in QVariant's text form.
    using Params = QList<std::pair<QString, QVariant>>;

    // The table of `languageCode`, or English for a code without one.
    explicit AppStrings(const QString& languageCode = QStringLiteral("en"));
    // Texts from a table of the caller's; it must outlive every copy.
    AppStrings(const QString& languageCode, const Table& table);

    // The locale's language (country and script ignored) when it has a table,
    // else English.
    static AppStrings forLocale(const QLocale& locale);
    // The texts for a widget: the installed current texts when there are any,
    // else those of the widget's locale, else English.
    static AppStrings of(const QWidget* widget);
    // The process-wide texts (English until something is installed).
    static AppStrings current();
    static void setCurrent(const AppStrings& strings);
    // Back to no installed texts.
    static void clearCurrent();
    // The nine languages, language code only, in the order ar, de, en, es,
    // et, fi, fr, pl, tr.
    static QList<QLocale> supportedLocales();
    static bool isRightToLeftLanguage(const QString& languageCode);

    const QString& languageCode() const { return languageCode_; }
    bool isRightToLeft() const { return isRightToLeftLanguage(languageCode_); }
    Qt::LayoutDirection layoutDirection() const;

    QString t(const QString& key, const Params& params = {}) const;

    // Texts with placeholders.
    QString showAllLines(int count) const;
    QString sourcesMore(int n) const;
    // Exactly 1 gives receiptStep; any other number receiptSteps.
    QString receiptSteps(int n) const;
    QString receiptTier(const QString& tier) const;
    QString receiptSaved(const QString& pct) const;
    QString receiptPrice(const QString& api, const QString& amount) const;
    QString receiptFreeAllowance(const QString& amount) const;
    QString workedFor(const QString& time) const;
    QString workingElapsed(const QString& time) const;
    QString approvalExpires(const QString& time) const;
    QString removeAttachment(const QString& name) const;
    QString disconnectConfirm(const QVariant& name) const;
    QString connectResultConnected(const QVariant& name) const;
    QString connectResultDenied(const QVariant& name) const;
    QString connectResultFailed(const QVariant& name) const;
    QString welcomeBalance(const QString& amount) const;
    QString planPeriodEnd(const QString& date) const;
    QString bridgePairedAs(const QString& name) const;
    QString bridgeServerFailed(const QVariant& error) const;
    QString bridgeServerRunning(int n) const;
    QString bridgeBlenderBody(const QString& version) const;
    QString bridgeRhinoBody(const QString& version) const;
    QString bridgeSketchupBody(const QString& version) const;
    QString bridgeAppReachable(const QString& app) const;
    QString bridgeAllowCodeTools(const QString& tools) const;
    QString bridgeStep1() const;                // the add-on version we support
    QString bridgeSketchupStep3() const;        // the extension's port
    QString bridgeSketchupUnreachable() const;  // the extension's port
    QString updateReady(const QString& version) const;
    QString updateDownloading(const QString& version) const;
    QString updateUpToDate(const QString& version) const;
    QString quickAskShortcutBody(const QString& shortcut) const;
    QString quickAskShortcutFailed(const QString& shortcut, const QString& error) const;
    // recipeRuns {n}, lastRun {date}, modelPrice {in} {out} and
    // notifyApprovalNeeded {tool} are filled by their callers through t().

    // Texts chosen by a service word or a state.
    // "monthly", "stronger"; anything else, empty included: freeLimitReached.
    QString freeLimit(const QString& scope) const;
    // "free", "plus", "pro"; any other code: planOther with that code.
    QString planName(const QString& code) const;
    // None for none or "active"; an unknown status comes back untranslated.
    std::optional<QString> planStatus(const std::optional<QString>& status) const;
    // The service's task status word; an unknown word comes back untranslated.
    QString taskStatus(const QString& status) const;
    QString stepStatus(StepStatus status) const;
    QString stopReason(StopReason reason) const;
    QString risk(ApprovalRisk risk) const;
    // Suggestion panel: "suggestGroup" + Id, and "suggest" + Id + number.
    QString suggestGroup(const QString& id) const;
    QString suggestTask(const QString& id, int number) const;

    // One getter per text without placeholders, named as its key (the key
    // "delete" reads through delete_()).
    QString appTitle() const;
    QString conversations() const;
    QString newConversation() const;
    QString untitled() const;
    QString noConversations() const;
    QString loadMore() const;
    QString deleteConversation() const;
    QString deleteConversationConfirm() const;
    QString delete_() const;
    QString cancel() const;
    QString close() const;
    QString back() const;
    QString retry() const;
    QString selectConversation() const;
    QString messageHint() const;
    QString send() const;
    QString attach() const;
    QString dropHere() const;
    QString uploading() const;
    QString working() const;
    QString messageFailed() const;
    QString tryStronger() const;
    QString regenerate() const;
    QString receiptStep() const;
    QString freeRetry() const;
    QString steps() const;
    QString stepModel() const;
    QString approvalTitle() const;
    QString approvalServer() const;
    QString approvalTool() const;
    QString approvalRisk() const;
    QString approvalArguments() const;
    QString approve() const;
    QString reject() const;
    QString taskReserved() const;
    QString taskRunning() const;
    QString taskAwaitingApproval() const;
    QString taskAwaitingDevice() const;
    QString taskSucceeded() const;
    QString taskFailed() const;
    QString taskCancelled() const;
    QString balance() const;
    QString available() const;
    QString reserved() const;
    QString balanceTooLow() const;
    QString connections() const;
    QString connect() const;
    QString reconnect() const;
    QString disconnect() const;
    QString noConnections() const;
    QString connectOpened() const;
    QString recipes() const;
    QString noRecipes() const;
    QString run() const;
    QString recipeText() const;
    QString required() const;
    QString settings() const;
    QString account() const;
    QString settingsAssistant() const;
    QString settingsAppearance() const;
    QString signOut() const;
    QString setPassword() const;
    QString deleteAccount() const;
    QString deleteAccountHint() const;
    QString attachNotImage() const;
    QString attachTooLarge() const;
    QString attachUnreadable() const;
    QString stepOk() const;
    QString stepError() const;
    QString stepPending() const;
    QString stepInvalid() const;
    QString stepUnknown() const;
    QString stopMaxSteps() const;
    QString stopBudget() const;
    QString riskWrite() const;
    QString riskDestructive() const;
    QString approvalExpired() const;
    QString connectionActive() const;
    QString connectionNeedsReauth() const;
    QString connectionRevoked() const;
    QString connectionNotConnected() const;
    QString invalidNumber() const;
    QString approvalClosed() const;
    QString authInviteOnly() const;
    QString authTwoFactor() const;
    QString authNotAllowed() const;
    QString termsChangedTitle() const;
    QString termsChangedBody() const;
    QString authCommerceOff() const;
    QString authRegistrationClosed() const;
    QString welcomeTitle() const;
    QString welcomeConnect() const;
    QString welcomeConnectButton() const;
    QString welcomeStart() const;
    QString noNembrixAccount() const;
    QString modelLabel() const;
    QString modelAuto() const;
    QString modelAutoHint() const;
    QString modelVision() const;
    QString modelNoTools() const;
    QString receiptToolsUnavailable() const;
    QString freeLimitReached() const;
    QString freeLimitMonthly() const;
    QString freeLimitStronger() const;
    QString balanceFree() const;
    QString balanceFreeToday() const;
    QString balancePlan() const;
    QString balanceTopup() const;
    QString planFree() const;
    QString planPlus() const;
    QString planPro() const;
    QString planPastDue() const;
    QString planCanceled() const;
    QString planIncomplete() const;
    QString euOnly() const;
    QString euOnlyBody() const;
    QString contentLearning() const;
    QString contentLearningBody() const;
    QString copyCode() const;
    QString copied() const;
    QString copyReply() const;
    QString stop() const;
    QString scrollToBottom() const;
    QString theme() const;
    QString themeSystem() const;
    QString themeLight() const;
    QString themeDark() const;
    QString desktopBridge() const;
    QString desktopBridgeHint() const;
    QString bridgeIntro() const;
    QString bridgePair() const;
    QString bridgeUnpair() const;
    QString bridgeNotPaired() const;
    QString bridgePlanRequired() const;
    QString bridgeConnected() const;
    QString bridgeDisconnected() const;
    QString bridgeConnecting() const;
    QString bridgeIdle() const;
    QString bridgeAllowCode() const;
    QString bridgeAllowCodeBody() const;
    QString bridgeAllowCodeTitle() const;
    QString bridgeAllowCodeWarning() const;
    QString bridgeAllow() const;
    QString bridgeServerStarting() const;
    QString bridgeBlenderReachable() const;
    QString bridgeBlenderUnreachable() const;
    QString bridgeCheckAgain() const;
    QString bridgeLocalFiles() const;
    QString bridgeLocalFilesBody() const;
    QString bridgeWorkspaces() const;
    QString bridgeNoWorkspaces() const;
    QString bridgeAddFolder() const;
    QString bridgeRemoveFolder() const;
    QString allowOnce() const;
    QString deny() const;
    QString localCommand() const;
    QString localFolder() const;
    QString localFile() const;
    QString localNewFile() const;
    QString localChanges() const;
    QString localNoChanges() const;
    QString localOtherDevice() const;
    QString localOutside() const;
    QString localUnreadable() const;
    QString localMissing() const;
    QString localEditFails() const;
    QString updateTitle() const;
    QString updateChecking() const;
    QString updateRestart() const;
    QString updateOpenInstaller() const;
    QString updateFailed() const;
    QString updateCheck() const;
    QString desktopTitle() const;
    QString closeToTray() const;
    QString closeToTrayBody() const;
    QString quickAskShortcut() const;
    QString quickAskHint() const;
    QString trayOpen() const;
    QString trayNewChat() const;
    QString trayQuit() const;
    QString notifyWhenDone() const;
    QString notifyWhenDoneBody() const;
    QString notifyAnswerReady() const;
    QString notifyTaskFinished() const;
    QString notifyTaskFailed() const;
    QString bridgeSetupTitle() const;
    QString bridgeStep2() const;
    QString bridgeStep3() const;
    QString bridgeOpenAddon() const;
    QString bridgeRhinoUnreachable() const;
    QString bridgeRhinoAllowCodeBody() const;
    QString bridgeRhinoAllowCodeWarning() const;
    QString bridgeSketchupAllowCodeBody() const;
    QString bridgeSketchupAllowCodeWarning() const;
    QString bridgeRhinoSetupTitle() const;
    QString bridgeRhinoStep1() const;
    QString bridgeRhinoStep2() const;
    QString bridgeRhinoOpenPlugin() const;
    QString bridgeSketchupSetupTitle() const;
    QString bridgeSketchupStep1() const;
    QString bridgeSketchupStep2() const;
    QString bridgeSketchupOpenPlugin() const;
    QString emptyGreeting() const;
    QString suggestGroupWrite() const;
    QString suggestWrite1() const;
    QString suggestWrite2() const;
    QString suggestWrite3() const;
    QString suggestWrite4() const;
    QString suggestWrite5() const;
    QString suggestGroupCode() const;
    QString suggestCode1() const;
    QString suggestCode2() const;
    QString suggestCode3() const;
    QString suggestCode4() const;
    QString suggestCode5() const;
    QString suggestGroupFiles() const;
    QString suggestFiles1() const;
    QString suggestFiles2() const;
    QString suggestFiles3() const;
    QString suggestFiles4() const;
    QString suggestFiles5() const;
    QString suggestGroupBlender() const;
    QString suggestBlender1() const;
    QString suggestBlender2() const;
    QString suggestBlender3() const;
    QString suggestBlender4() const;
    QString suggestBlender5() const;
    QString suggestGroupProducts() const;
    QString suggestProducts1() const;
    QString suggestProducts2() const;
    QString suggestProducts3() const;
    QString suggestProducts4() const;
    QString suggestProducts5() const;
    QString suggestGroupPlan() const;
    QString suggestPlan1() const;
    QString suggestPlan2() const;
    QString suggestPlan3() const;
    QString suggestPlan4() const;
    QString suggestPlan5() const;
    QString searchConversations() const;
    QString noSearchResults() const;
    QString groupToday() const;
    QString groupYesterday() const;
    QString groupPrevious7() const;
    QString groupOlder() const;
    QString conversationDeleted() const;
    QString undo() const;
    QString toggleSidebar() const;
    QString showSteps() const;
    QString hideSteps() const;
    QString stepApproval() const;
    QString stepDevice() const;
    QString copy() const;
    QString copyLastAnswer() const;
    QString pasteImage() const;
    QString preview() const;
    QString wrapLines() const;
    QString showFewerLines() const;
    QString answerCut() const;
    QString thinkingLive() const;
    QString thoughtProcess() const;
    QString saveAsImage() const;
    QString imageSaved() const;
    QString imageSavedSmaller() const;
    QString renameConversation() const;
    QString pinConversation() const;
    QString unpinConversation() const;
    QString groupPinned() const;
    QString editMessage() const;
    QString conversationBusy() const;
    QString archiveConversation() const;
    QString conversationArchived() const;
    QString archivedConversations() const;
    QString restoreConversation() const;
    QString noArchivedConversations() const;
    QString forkConversation() const;
    QString undoLastTurn() const;
    QString nothingToUndo() const;
    QString attachedImage() const;
    QString imageExpired() const;
    QString imageLoadFailed() const;
    QString saveImage() const;
    QString groupAll() const;
    QString sortConversations() const;
    QString sortLastActivity() const;
    QString sortCreated() const;
    QString sortTitle() const;
    QString readAloud() const;
    QString stopReading() const;
    QString save() const;
    QString projects() const;
    QString newProject() const;
    QString projectName() const;
    QString renameProject() const;
    QString deleteProject() const;
    QString deleteProjectTitle() const;
    QString deleteProjectBody() const;
    QString projectInstructions() const;
    QString projectInstructionsHint() const;
    QString instructionsSaved() const;
    QString projectFiles() const;
    QString uploadFile() const;
    QString projectFilesHint() const;
    QString fileTruncated() const;
    QString deleteFile() const;
    QString newChatInProject() const;
    QString projectConversations() const;
    QString noProjectConversations() const;
    QString noProjects() const;
    QString moveToProject() const;
    QString noProject() const;
    QString memory() const;
    QString memoryBody() const;
    QString memoryAddHint() const;
    QString addMemory() const;
    QString noMemories() const;
    QString memoryFull() const;
    QString memoryDeleted() const;
    QString editMemory() const;
    QString deleteMemory() const;
    QString openInPanel() const;
    QString code() const;
    QString saveAsFile() const;
    QString fileSaved() const;
    QString openInBrowser() const;
    QString previewNeedsWebView2() const;
    QString voiceInputDesktop() const;
    QString voiceInputHold() const;
    QString stopRecording() const;
    QString voiceUnavailable() const;
    QString micPermissionDenied() const;
    QString moreActions() const;
    QString receiptDetails() const;
    QString selectText() const;
    QString selectAll() const;
    QString sourcesLess() const;
    // The name the keyboards of the language give the Ctrl key, in shortcut hints.
    QString keyCtrl() const;

private:
    static QString capital(const QString& text);

    QString languageCode_;
    const Table* table_;
};
