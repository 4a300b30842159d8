// The metric screen's hidden developer tool: characteristic list, write, and
// notifications of two chosen characteristics, each with only a status text.
import { useEffect, useState } from "react";
import { deviceService } from "../../services/ShellClient";
import { actionRefusal, charCount, TEXTS } from "../shared/devToolTexts";
import { BLE_DEV_TOOL_COMMANDS } from "../shared/devToolCommands";
import { DevToolBox } from "../shared/DevToolBox";
import { DiscoveredSection } from "../shared/DiscoveredSection";
import { parseHexBytes } from "../shared/hexBytes";
import { STATUS_FAILED, STATUS_OK } from "../shared/statusText";
import { SubscribeSection } from "../shared/SubscribeSection";
import { useCharacteristics } from "../shared/useCharacteristics";
import { useSubscribe } from "../shared/useSubscribe";
import { WriteSection } from "../shared/WriteSection";

const SELECTORS = ["write", "notify", "dataStream"] as const;

export interface BleDevToolPanelProps {
  deviceId: string;
  isConnected: boolean;
}

export function BleDevToolPanel({ deviceId, isConnected }: BleDevToolPanelProps) {
  const [expanded, setExpanded] = useState(false);
  const [bytes, setBytes] = useState<string>(TEXTS.bytesPlaceholder);
  const [sending, setSending] = useState(false);
  const [writeStatus, setWriteStatus] = useState("");
  const { characteristics, fetching, selected, select, refresh } = useCharacteristics(deviceId, isConnected, SELECTORS);
  const notify = useSubscribe(deviceId, isConnected);
  const dataStream = useSubscribe(deviceId, isConnected);

  // Fetches on its own when the panel opens or the link comes up, never because a list arrived.
  useEffect(() => {
    if (expanded && isConnected && characteristics.length === 0) void refresh();
  }, [expanded, isConnected]);

  const write = async () => {
    const refused = actionRefusal(isConnected, selected.write);
    if (refused !== null) return setWriteStatus(refused);
    const values = parseHexBytes(bytes);
    if (values === null || values.length === 0) return setWriteStatus(TEXTS.invalidHex);
    setSending(true);
    setWriteStatus(TEXTS.sending);
    const ok = await deviceService.bleWriteCharacteristic(deviceId, selected.write, values);
    setWriteStatus(ok === true ? `${STATUS_OK} Sent ${values.length} byte(s)` : `${STATUS_FAILED} Write rejected`);
    setSending(false);
  };

  const placeholder = characteristics.length === 0 ? "— connect & refresh —" : undefined;
  const listProps = { isConnected, characteristics, placeholder };

  return (
    <DevToolBox
      subtitle="— discover chars & send raw bytes"
      expanded={expanded}
      onToggle={() => setExpanded((e) => !e)}
      badges={characteristics.length > 0 && <span>{charCount(characteristics.length)} discovered</span>}
    >
      <DiscoveredSection
        characteristics={characteristics}
        fetching={fetching}
        canRefresh={isConnected}
        onRefresh={refresh}
        emptyText={isConnected ? TEXTS.clickRefresh : TEXTS.connectFirst}
      />
      <WriteSection
        {...listProps}
        value={selected.write}
        onChange={(uuid) => select("write", uuid)}
        bytes={bytes}
        onBytes={setBytes}
        commands={BLE_DEV_TOOL_COMMANDS}
        sending={sending}
        status={writeStatus}
        onSend={write}
      />
      <SubscribeSection
        {...listProps}
        title="Notify (ACKs / commands)"
        value={selected.notify}
        onChange={(uuid) => select("notify", uuid)}
        status={notify.status}
        onSubscribe={notify.subscribe}
      />
      <SubscribeSection
        {...listProps}
        title="Data stream (P2 / EEG)"
        value={selected.dataStream}
        onChange={(uuid) => select("dataStream", uuid)}
        status={dataStream.status}
        onSubscribe={dataStream.subscribe}
      />
    </DevToolBox>
  );
}
