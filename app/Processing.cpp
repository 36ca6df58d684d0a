// The worker thread that runs one computation, and the main-thread side of it: starting
// it, the private messages through which it reaches the window, and stopping it on close.
//
// The worker touches no window itself and changes no image the window can see: the
// pipeline computes the new work images on the side, and the step that moves them into
// WorkImageA/WorkImageB runs on the main thread. So the preview, which also runs on the main
// thread, never reads an image while it changes and keeps showing what it showed when
// Process was pressed until the result is in place.
#include <chrono>
#include <string>

#include "NumberText.h"
#include "Parallel.h"
#include "Shell.h"

using TarnUtils::ImageSlot;

HANDLE ProcessingThreadHandle = nullptr;

namespace {

DWORD ProcessingThreadId = 0;

// Set while closing waits for the worker: its end then changes no window.
bool ClosingDown = false;
// Save's state when Process was pressed; a failed computation gives it back.
bool SaveEnabledBefore = false;
// The reason of the last failure, shown by the message posted for it.
std::string ProcessingError;
// Set when the user cancels the running computation: its end then shows "Cancelled"
// instead of a warning.
bool CancelRequested = false;

// The status text before Process was pressed; a failed computation puts it back over the
// progress shown meanwhile.
std::string StatusBefore;
// Numbers the computations, so that a progress report still queued from an earlier one is
// told apart from the running one's.
std::atomic<WPARAM> CurrentRun{0};

// How long closing waits for a stopped worker before it ends the process instead.
constexpr DWORD StopTimeoutMs = 10000;

// Progress reaches the window at most once in this time (about 20 times a second), and at
// once when a new stage begins.
constexpr std::chrono::milliseconds ProgressInterval{50};

using TarnUtils::PipelineStage;
constexpr const wchar_t* StageNames[] = {L"Scaling", L"Rotating", L"Shifting"};

// A progress report travels as the run's number and (stage kind, percent) in one long.
LPARAM PackProgress(PipelineStage kind, int percent) {
  return LPARAM(kind) * 1000 + percent;
}

void ShowProgress(WPARAM run, LPARAM packed) {
  // Reports of an earlier run, of a cancelled one, or any still arriving after the end
  // (OnProcessingDone shows those queued before it) must not cover the status.
  if (!ProcessingRunning || ClosingDown || CancelRequested || run != CurrentRun) return;
  const int kind = int(packed / 1000), percent = int(packed % 1000);
  if (kind < int(PipelineStage::Scaling) || kind > int(PipelineStage::Shifting)) return;
  const std::wstring text =
      std::wstring(StageNames[kind]) + L"\u2026 " + std::to_wstring(percent) + L" %";
  SetWindowTextW(StatusLabel, text.c_str());
}

void EnableButtons(bool save) {
  SetWindowTextA(ProcessButton, ProcessText);
  EnableWindow(OpenButton, TRUE);
  EnableWindow(SaveButton, save ? TRUE : FALSE);
  EnableWindow(ProcessButton, TRUE);
}

// The worker's end: the pipeline's outcome, with the time its stages took.
void OnProcessingDone(const TarnUtils::PipelineOutcome& outcome) {
  // The end is sent, the reports are posted: reports the worker made before its end may
  // still wait in the queue. They are shown now, in order, so that a short run still shows
  // its stages before the time (or the previous status) replaces them.
  if (!ClosingDown) {
    MSG pending{};
    while (PeekMessageA(&pending, MainWindow, ProgressMessage, ProgressMessage, PM_REMOVE))
      ShowProgress(pending.wParam, pending.lParam);
  }
  ProcessingRunning = false;
  // The stop request is shared by the whole process: left set, it would stop the next
  // computation at once, and every save, too.
  TarnUtils::ClearStopRequest();
  if (ClosingDown) return;
  if (!outcome.Ok && CancelRequested) {
    // The images are as they were before Process; only the status tells of the cancel.
    EnableButtons(SaveEnabledBefore);
    SetWindowTextA(StatusLabel, CancelledText);
    return;
  }
  if (!outcome.Ok) {
    // The images are as they were before Process: the loaded one and the last good result.
    EnableButtons(SaveEnabledBefore);
    SetWindowTextA(StatusLabel, StatusBefore.c_str());
    ProcessingError = outcome.Error;
    PostMessageA(MainWindow, ShowProcessingErrorMessage, 0, 0);
    return;
  }
  // The result is recorded before the preview is switched to it.
  ResultImage = &TarnUtils::ImageInSlot(outcome.Result, SourceImage, WorkImageA, WorkImageB);
  ShowSource = false;
  const std::string status =
      StatusPrefix + WithSeparator(TarnUtils::FormatGeneral(outcome.Seconds), DecimalSeparator());
  SetWindowTextA(StatusLabel, status.c_str());
  EnableButtons(true);
  RefitAndRepaintPreview();
}

DWORD WINAPI ProcessingThread(LPVOID) {
  TarnUtils::PipelineHooks hooks;
  hooks.CounterClockwise = [] { return SendMessageA(MainWindow, AskDirectionMessage, 0, 0) != 0; };
  hooks.Commit = [](const std::function<void()>& step) {
    SendMessageA(MainWindow, CommitImagesMessage, 0, reinterpret_cast<LPARAM>(&step));
  };
  // The hook is called on this thread only: the first report of each stage is posted at
  // once, later ones at most once per interval.
  const WPARAM run = CurrentRun;
  int postedStage = -1;
  std::chrono::steady_clock::time_point postedAt;
  hooks.Progress = [&](PipelineStage kind, int stage, int, double fraction) {
    const auto now = std::chrono::steady_clock::now();
    if (stage == postedStage && now - postedAt < ProgressInterval) return;
    postedStage = stage;
    postedAt = now;
    const int percent = fraction <= 0 ? 0 : fraction >= 1 ? 100 : int(fraction * 100);
    PostMessageA(MainWindow, ProgressMessage, run, PackProgress(kind, percent));
  };
  const TarnUtils::PipelineOutcome outcome =
      TarnUtils::RunPipeline(PanelParams, hooks, SourceImage, WorkImageA, WorkImageB);
  SendMessageA(MainWindow, ProcessingDoneMessage, 0, reinterpret_cast<LPARAM>(&outcome));
  return 0;
}

}  // namespace

void StartProcessing() {
  SaveEnabledBefore = IsWindowEnabled(SaveButton) != FALSE;
  StatusBefore = ReadWindowText(StatusLabel);
  ++CurrentRun;
  CancelRequested = false;
  EnableWindow(OpenButton, FALSE);
  EnableWindow(SaveButton, FALSE);
  // Process turns into Cancel while the worker runs.
  SetWindowTextA(ProcessButton, CancelText);
  // The previous worker has handed over its result and touches nothing any more.
  if (ProcessingThreadHandle) CloseHandle(ProcessingThreadHandle);
  TarnUtils::ClearStopRequest();
  ProcessingRunning = true;
  ProcessingThreadHandle =
      CreateThread(nullptr, 0, ProcessingThread, nullptr, 0, &ProcessingThreadId);
  if (!ProcessingThreadHandle) {
    ProcessingRunning = false;
    EnableButtons(SaveEnabledBefore);
    ShowWarning("The computation cannot be started.");
  }
}

void CancelProcessing() {
  if (!ProcessingRunning || ClosingDown || CancelRequested) return;
  CancelRequested = true;
  TarnUtils::RequestStop();
  SetWindowTextA(StatusLabel, CancellingText);
}

LRESULT OnWorkerMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case AskDirectionMessage:
      return SendMessageA(CounterClockwiseButton, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    case CommitImagesMessage:
      (*reinterpret_cast<const std::function<void()>*>(lParam))();
      return 0;
    case ProcessingDoneMessage:
      OnProcessingDone(*reinterpret_cast<const TarnUtils::PipelineOutcome*>(lParam));
      return 0;
    case ProgressMessage:
      ShowProgress(wParam, lParam);
      return 0;
    case ShowProcessingErrorMessage:
      ShowWarning("The image cannot be processed:\n" + ProcessingError);
      return 0;
    default:
      return 0;
  }
}

void StopProcessing() {
  if (!ProcessingThreadHandle) return;
  // A worker that has handed over its result only returns; there is nothing to wait for.
  if (ProcessingRunning) {
    ClosingDown = true;
    TarnUtils::RequestStop();
    // The worker may be waiting for an answer from this thread (the direction, the commit,
    // its end), so the messages it sends are handled while waiting; nothing else is.
    const ULONGLONG deadline = GetTickCount64() + StopTimeoutMs;
    for (;;) {
      MSG message{};
      PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      const DWORD woken =
          MsgWaitForMultipleObjects(1, &ProcessingThreadHandle, FALSE, 50, QS_SENDMESSAGE);
      if (woken == WAIT_OBJECT_0) break;
      if (GetTickCount64() > deadline) {
        // Still writing the images: ending the process is the only way not to free them
        // under it.
        TerminateProcess(GetCurrentProcess(), 0);
      }
    }
    ClosingDown = false;
    ProcessingRunning = false;
  }
  CloseHandle(ProcessingThreadHandle);
  ProcessingThreadHandle = nullptr;
}
