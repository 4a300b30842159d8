import { useState } from "react";
import { deviceService } from "../../services/ShellClient";
import { actionRefusal, TEXTS } from "./devToolTexts";

/**
 * A notification subscription's status, kept by the panel so that it outlives
 * a collapse. No busy guard: a second press sends again, and whichever answer
 * arrives last sets the status.
 */
export function useSubscribe(deviceId: string | undefined, isConnected: boolean) {
  const [status, setStatus] = useState("");
  const subscribe = async (charUuid: string) => {
    const refused = actionRefusal(isConnected, charUuid);
    if (refused !== null) return setStatus(refused);
    setStatus(TEXTS.subscribing);
    const ok = await deviceService.bleSubscribeCharacteristic(deviceId ?? "", charUuid);
    setStatus(ok === true ? TEXTS.subscribed : TEXTS.subscribeFailed);
  };
  return { status, subscribe };
}
