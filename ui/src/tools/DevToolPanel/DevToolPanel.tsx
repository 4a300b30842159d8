// The raw data screen's hidden developer tool: stream switch, characteristic
// list, write, notify, read and a log of what came back.
import { useEffect, useState } from "react";
import { actionRefusal, charCount, TEXTS } from "../shared/devToolTexts";
import { DEV_TOOL_COMMANDS } from "../shared/devToolCommands";
import { DevToolBox } from "../shared/DevToolBox";
import { DiscoveredSection } from "../shared/DiscoveredSection";
import { formatHexBytes, parseHexBytes } from "../shared/hexBytes";
import { STATUS_OK } from "../shared/statusText";
import { SubscribeSection } from "../shared/SubscribeSection";
import { useCharacteristics } from "../shared/useCharacteristics";
import { useSubscribe } from "../shared/useSubscribe";
import { WriteSection } from "../shared/WriteSection";
import { ReadSection } from "./ReadSection";
import { ResponseLog } from "./ResponseLog";
import { StreamPill, type StreamState } from "./StreamPill";
import { StreamSection } from "./StreamSection";
import { useResponseLog } from "./useResponseLog";
import { useToolAction } from "./useToolAction";

const STREAM_COMMANDS: Record<StreamState, string> = { enabled: "enable_raw_mode", disabled: "disable_raw_mode" };
const SELECTORS = ["write", "notify", "read"] as const;
const DISABLE_FIRST = "Disable the stream first";

export interface DevToolPanelProps {
  deviceId?: string;
  isConnected: boolean;
}

export function DevToolPanel({ deviceId, isConnected }: DevToolPanelProps) {
  const [expanded, setExpanded] = useState(false);
  const [streamState, setStreamState] = useState<StreamState | null>(null);
  const stream = useToolAction();
  const [bytes, setBytes] = useState("");
  const writer = useToolAction();
  const [response, setResponse] = useState<string | null>(null);
  const reader = useToolAction();
  const { characteristics, fetching, selected, select, refresh } = useCharacteristics(deviceId, isConnected, SELECTORS);
  const notify = useSubscribe(deviceId, isConnected);
  const { log, append, clear } = useResponseLog(expanded);

  const streamDisabled = streamState === "disabled";
  // Fetches on its own when one of these three changes, never because a list arrived.
  useEffect(() => {
    if (expanded && isConnected && streamDisabled && characteristics.length === 0) void refresh();
  }, [expanded, isConnected, streamDisabled]);

  const switchStream = (target: StreamState) => {
    const command = STREAM_COMMANDS[target];
    if (!isConnected) return stream.setStatus(TEXTS.notConnected);
    return stream.run(
      deviceId,
      command,
      [],
      `${command}…`,
      () => {
        setStreamState(target);
        append(command, "", "stream");
        return `${STATUS_OK} ${command}`;
      },
      false,
    );
  };

  const write = () => {
    const charUuid = selected.write;
    const refused = actionRefusal(isConnected, charUuid);
    if (refused !== null) return writer.setStatus(refused);
    const values = parseHexBytes(bytes);
    if (values === null) return writer.setStatus(TEXTS.invalidHex);
    setResponse(null);
    return writer.run(deviceId, charUuid, values, TEXTS.sending, (returned) => {
      const text = formatHexBytes(returned);
      setResponse(text);
      append(charUuid, text, "write");
      return `${STATUS_OK} ${returned.length} byte(s) returned`;
    });
  };

  const read = () => {
    const charUuid = selected.read;
    const refused = actionRefusal(isConnected, charUuid);
    if (refused !== null) return reader.setStatus(refused);
    return reader.run(deviceId, charUuid, [], "Reading…", (returned) => {
      const text = formatHexBytes(returned);
      append(charUuid, text, "read");
      return `${STATUS_OK} ${text}`;
    });
  };

  const placeholder = characteristics.length === 0 ? "— disable stream & refresh —" : undefined;
  const listProps = { isConnected, characteristics, placeholder };
  const emptyText = !isConnected
    ? TEXTS.connectFirst
    : streamDisabled
      ? TEXTS.clickRefresh
      : "Disable the stream, then click Refresh to discover characteristics.";

  return (
    <DevToolBox
      subtitle="— discover chars & send raw commands"
      expanded={expanded}
      onToggle={() => setExpanded((e) => !e)}
      badges={
        <>
          {expanded && streamState && <StreamPill state={streamState} />}
          {characteristics.length > 0 && <span>{charCount(characteristics.length)}</span>}
        </>
      }
    >
      <StreamSection state={streamState} busy={stream.busy} isConnected={isConnected} status={stream.status} onSwitch={switchStream} />
      <DiscoveredSection
        characteristics={characteristics}
        fetching={fetching}
        canRefresh={isConnected && streamDisabled}
        onRefresh={refresh}
        refreshTitle={streamDisabled ? undefined : DISABLE_FIRST}
        note={!streamDisabled && <span className="text-xs text-amber-600 italic">disable stream first</span>}
        emptyText={emptyText}
      />
      <WriteSection
        {...listProps}
        value={selected.write}
        onChange={(uuid) => select("write", uuid)}
        bytes={bytes}
        onBytes={setBytes}
        commands={DEV_TOOL_COMMANDS}
        sending={writer.busy}
        status={writer.status}
        onSend={write}
      >
        {response !== null && (
          <div className="rounded bg-gray-100 p-2">
            <div className="text-xs text-gray-500">Response:</div>
            <div data-testid="write-response" className="font-mono text-xs break-all">
              {response}
            </div>
          </div>
        )}
      </WriteSection>
      <SubscribeSection
        title="Notify (ACKs / responses)"
        {...listProps}
        value={selected.notify}
        onChange={(uuid) => select("notify", uuid)}
        status={notify.status}
        onSubscribe={notify.subscribe}
      />
      <ReadSection
        {...listProps}
        value={selected.read}
        onChange={(uuid) => select("read", uuid)}
        reading={reader.busy}
        status={reader.status}
        onRead={read}
      />
      <ResponseLog log={log} isConnected={isConnected} notifyCharacteristic={selected.notify} onClear={clear} />
    </DevToolBox>
  );
}
