// What the product is, its first steps, and the running version in the title.
import { useEffect, useState } from "react";
import { BRAND_LOGO, MAKER_ICON } from "../../constants";
import { appService } from "../../services/ShellClient";
import { TOLVAR_FLAG, useFeatureFlag } from "../../services/featureFlags";
import { Modal } from "../../widgets/Modal";
import { log } from "../../log";

export const ABOUT_TITLE = "About Veltrana Quenza";

export function gettingStartedSteps(tolvar: boolean): string[] {
  return [
    "Select a device from your paired Bluetooth devices",
    ...(tolvar ? ["Choose the appropriate protocol (Tolvar or KR28)"] : []),
    "Configure your recording settings",
    "Start recording your BCI data",
  ];
}

export function AboutModal({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const [version, setVersion] = useState("");
  const tolvar = useFeatureFlag(TOLVAR_FLAG);

  // Asked once per mount of the screen that places the dialog, open or not.
  useEffect(() => {
    appService.getVersion().then(setVersion, (error) => log.error("Failed to get app version:", error));
  }, []);

  return (
    <Modal isOpen={isOpen} onClose={onClose} title={version ? `${ABOUT_TITLE} v${version}` : ABOUT_TITLE} size="max-w-2xl">
      <div className="flex flex-col gap-5 text-gray-700">
        <div className="flex items-center justify-center gap-6">
          <img src={BRAND_LOGO} alt="Veltrana Logo" className="h-16" />
          <img src={MAKER_ICON} alt="Veltrana Watermark" className="h-16" />
        </div>
        <section>
          <h4 className="mb-2 text-lg font-semibold text-gray-900">Welcome to Veltrana Quenza</h4>
          <p>
            Veltrana Quenza is a powerful platform for recording and analyzing brain-computer interface (BCI) data. This application allows you to connect and manage your BCI devices, record, and analyze the data.
          </p>
        </section>
        <section>
          <h4 className="mb-2 text-lg font-semibold text-gray-900">Getting Started</h4>
          <ol className="list-inside list-decimal space-y-1">
            {gettingStartedSteps(tolvar).map((step) => (
              <li key={step}>{step}</li>
            ))}
          </ol>
        </section>
        <section>
          <h4 className="mb-2 text-lg font-semibold text-gray-900">Need Help?</h4>
          <p>If you need assistance or have questions about using Veltrana, please refer to our documentation or contact our support team.</p>
        </section>
      </div>
    </Modal>
  );
}
