// The body of the update dialog, one view per state; the first rule that holds wins.
import { ArrowRight, CircleCheckBig, Download, Info, LoaderCircle } from "lucide-react";
import { isCompletedStatus, type useSoftwareUpdate } from "../../hooks/useSoftwareUpdate";
import { Button } from "../../widgets/Button";

type Update = ReturnType<typeof useSoftwareUpdate>;

export type UpdateView = "checking" | "failed" | "installing" | "completed" | "available" | "up-to-date";

// Failure texts of a check that only mean the server has nothing to say yet.
const NO_INFORMATION_PHRASES = ["No versions available", "Failed to fetch"];

export function updateView(u: Pick<Update, "checking" | "error" | "isUpdating" | "updateStatus" | "updateAvailable">): UpdateView {
  if (u.checking && !u.isUpdating) return "checking";
  if (u.error && !u.isUpdating) return "failed";
  if (u.isUpdating) return isCompletedStatus(u.updateStatus) ? "completed" : "installing";
  if (u.updateAvailable) return "available";
  return "up-to-date";
}

function Spinner() {
  return <LoaderCircle size={40} className="animate-spin text-blue-600" aria-hidden />;
}

function FailureBox({ error, fromInstall }: { error: string; fromInstall: boolean }) {
  // A download that could not be fetched is a failed installation, whatever its text says.
  const noInformation = !fromInstall && NO_INFORMATION_PHRASES.some((phrase) => error.includes(phrase));
  return (
    <div
      role="status"
      className={`flex w-full items-center gap-3 rounded-lg border p-4 text-sm ${
        noInformation ? "border-blue-300 bg-blue-50 text-blue-800" : "border-red-300 bg-red-50 text-red-800"
      }`}
    >
      <Info size={20} className="shrink-0" aria-hidden />
      <span>{noInformation ? "No update information available at the moment. Please try again later." : `Error checking for updates: ${error}`}</span>
    </div>
  );
}

function Versions({ current, latest }: { current: string | null; latest: string | null }) {
  return (
    <div className="flex w-full items-center justify-center gap-6 rounded-lg bg-blue-50 p-4">
      <div className="text-center">
        <div className="text-xs text-gray-500">Current Version</div>
        <div className="font-semibold text-gray-900">v{current}</div>
      </div>
      <ArrowRight size={20} className="text-gray-400" aria-hidden />
      <div className="text-center">
        <div className="text-xs text-gray-500">New Version</div>
        <div className="font-semibold text-blue-700">v{latest}</div>
      </div>
    </div>
  );
}

export function UpdateBody({ update, onLater, onRestart }: { update: Update; onLater: () => void; onRestart: () => void }) {
  const view = updateView(update);
  let content;
  switch (view) {
    case "checking":
      content = (
        <>
          <Spinner />
          <p className="text-gray-700">Checking for updates...</p>
        </>
      );
      break;
    case "failed":
      content = <FailureBox error={update.error ?? ""} fromInstall={update.errorFromInstall} />;
      break;
    case "completed":
      content = (
        <>
          <CircleCheckBig size={40} className="text-green-600" aria-hidden />
          <p className="text-lg font-semibold text-gray-900">Update completed!</p>
          <p className="text-sm text-gray-600">The update will be applied the next time you restart the application.</p>
          <Button onClick={onRestart}>Close</Button>
        </>
      );
      break;
    case "installing":
      content = (
        <>
          <Spinner />
          <p className="text-gray-900">{update.updateStatus ?? "Updating..."}</p>
          <p className="text-sm text-gray-600">Please keep the application open until the update is complete.</p>
        </>
      );
      break;
    case "available":
      content = (
        <div className="flex w-full flex-col gap-4">
          <Versions current={update.currentVersion} latest={update.latestVersion} />
          <p className="text-sm text-gray-700">
            A new version of Veltrana Quenza is available. We recommend updating to the latest version to ensure you have access to the newest features and bug fixes.
          </p>
          <div className="flex justify-end gap-3 border-t border-gray-200 pt-4">
            <Button onClick={onLater}>Later</Button>
            <Button onClick={() => void update.applyUpdate()}>
              <Download size={16} className="mr-2" aria-hidden />
              Update Now
            </Button>
          </div>
        </div>
      );
      break;
    default:
      content = (
        <>
          <CircleCheckBig size={48} className="text-green-600" aria-hidden />
          <p className="text-lg font-semibold text-gray-900">You're up to date!</p>
          <p className="text-sm text-gray-600">Veltrana Quenza v{update.currentVersion}</p>
        </>
      );
  }
  return (
    <div data-testid="software-update-body" data-state={view} className="flex min-h-[300px] flex-col items-center justify-center gap-3 text-center">
      {content}
    </div>
  );
}
