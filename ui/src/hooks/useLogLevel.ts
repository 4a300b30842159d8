// The level the settings show, read from the logger when the settings open and
// written back at once, so logger and dialog agree from the first look.
import { useCallback, useEffect, useState } from "react";
import { LOG_LEVELS } from "../constants";
import { getLogLevel, invalidLogLevelText, isValidLogLevel, setLogLevel } from "../services/logLevel";
import type { LogLevel } from "../types";
import { log } from "../log";

export function useLogLevel() {
  const [currentLogLevel, setCurrentLogLevel] = useState<LogLevel>("INFO");

  useEffect(() => {
    void (async () => {
      try {
        const answer = await getLogLevel();
        const level: LogLevel = isValidLogLevel(answer) ? answer : "INFO";
        setCurrentLogLevel(level);
        await setLogLevel(level);
      } catch (error) {
        log.error("Failed to get log level:", error);
      }
    })();
  }, []);

  const updateLogLevel = useCallback(async (level: string) => {
    if (!isValidLogLevel(level)) {
      log.error(invalidLogLevelText(level));
      return;
    }
    try {
      await setLogLevel(level);
      setCurrentLogLevel(level);
    } catch (error) {
      log.error("Failed to update log level:", error);
    }
  }, []);

  return { currentLogLevel, updateLogLevel, setLogLevel, getLogLevel, LOG_LEVELS };
}
