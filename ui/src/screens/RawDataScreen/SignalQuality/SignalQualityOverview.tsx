// Placeholder until the signal quality card is built: shows nothing.
import type { SignalQualityUpdate } from "../../../types";

export function SignalQualityOverview(_props: { dataQuality?: SignalQualityUpdate | null }) {
  return null;
}
