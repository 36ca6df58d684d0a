// The worker thread that runs one computation, and the main-thread side of it: starting
// it, the private messages through which it reaches the window, and stopping it on close.
//
// The worker touches no window itself and changes no image the window can see: the
// pipeline computes the new work images on the side, and the step that moves them into
// WorkImageA/WorkImageB runs on the main thread. So the preview, which also runs on the main
// thread, never reads an image while it changes and keeps showing what it showed when
// Process was pressed until the result is in place.
#include <string>

#include "NumberText.h"
#include "Parallel.h"
#include "Shell.h"

using TarnUtils::Extended;
using TarnUtils::ImageSlot;

TarnUtils::TransformParams TransformParams{0, 0, 0, 0, 0, 0, 0, {}};
DWORD ProcessingThreadId = 0;
HANDLE ProcessingThreadHandle = nullptr;

namespace {

// Set while closing waits for the worker: its end then changes no window.
bool ClosingDown = false;
// Save's state when Process was pressed; a failed computation gives it back.
bool SaveEnabledBefore = false;
// The reason of the last failure, shown by the message posted for it.
std::string ProcessingError;

// How long closing waits for a stopped worker before it ends the process instead.
constexpr DWORD StopTimeoutMs = 10000;

void EnableButtons(bool save) {
  EnableWindow(OpenButton, TRUE);
  EnableWindow(SaveButton, save ? TRUE : FALSE);
  EnableWindow(ProcessButton, TRUE);
}

void OnProcessingDone(const ProcessingResult& result) {
  ProcessingRunning = false;
  if (ClosingDown) return;
  if (!result.Outcome.Ok) {
    // The images are as they were before Process: the loaded one and the last good result.
    EnableButtons(SaveEnabledBefore);
    ProcessingError = result.Outcome.Error;
    PostMessageA(MainWindow, ShowProcessingErrorMessage, 0, 0);
    return;
  }
  // The result is recorded before the preview is switched to it.
  ResultImage = &TarnUtils::ImageInSlot(result.Outcome.Result, SourceImage, WorkImageA, WorkImageB);
  ShowSource = false;
  const std::string status =
      StatusPrefix + WithSeparator(TarnUtils::FormatGeneral(result.Seconds), DecimalSeparator());
  SetWindowTextA(StatusLabel, status.c_str());
  EnableButtons(true);
  SendMessageA(MainWindow, WM_SIZE, 0, 0);
}

}  // namespace

void StartProcessing() {
  SaveEnabledBefore = IsWindowEnabled(SaveButton) != FALSE;
  EnableWindow(OpenButton, FALSE);
  EnableWindow(SaveButton, FALSE);
  EnableWindow(ProcessButton, FALSE);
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

DWORD WINAPI ProcessingThread(LPVOID) {
  LARGE_INTEGER startTicks{}, endTicks{}, frequency{};
  QueryPerformanceCounter(&startTicks);

  TarnUtils::PipelineHooks hooks;
  hooks.CounterClockwise = [] { return SendMessageA(MainWindow, AskDirectionMessage, 0, 0) != 0; };
  hooks.Commit = [](const std::function<void()>& step) {
    SendMessageA(MainWindow, CommitImagesMessage, 0, reinterpret_cast<LPARAM>(&step));
  };
  ProcessingResult result;
  result.Outcome =
      TarnUtils::RunPipeline(TransformParams, hooks, SourceImage, WorkImageA, WorkImageB);

  QueryPerformanceCounter(&endTicks);
  QueryPerformanceFrequency(&frequency);
  result.Seconds = Extended(endTicks.QuadPart - startTicks.QuadPart) / Extended(frequency.QuadPart);
  SendMessageA(MainWindow, ProcessingDoneMessage, 0, reinterpret_cast<LPARAM>(&result));
  return 0;
}

LRESULT OnWorkerMessage(UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case AskDirectionMessage:
      return SendMessageA(CounterClockwiseButton, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    case CommitImagesMessage:
      (*reinterpret_cast<const std::function<void()>*>(lParam))();
      return 0;
    case ProcessingDoneMessage:
      OnProcessingDone(*reinterpret_cast<const ProcessingResult*>(lParam));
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
