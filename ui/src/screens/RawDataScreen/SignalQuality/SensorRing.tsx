// One ear's ring of electrodes, each pill coloured by its channel's quality.
import type { CSSProperties } from "react";
import { devicePanelSelectors } from "../../../store/devicePanelSlice";
import { useAppSelector } from "../../../store/hooks";
import { qualityStyle, type QualityValues } from "./qualityRules";
import { SENSOR_LAYOUT, type Side } from "./qualityTables";
import { pillPlacement, RING, ringExtent } from "./ringGeometry";

const EXTENT = ringExtent();

const centred = (size: { width: number; height: number }): CSSProperties => ({
  position: "absolute",
  width: size.width,
  height: size.height,
  left: (RING.box.width - size.width) / 2,
  top: (RING.box.height - size.height) / 2,
});

export function SensorRing({ label, dataQuality }: { label: Side; dataQuality?: QualityValues }) {
  const streaming = useAppSelector(devicePanelSelectors.selectDataIsBeingStreamed);
  return (
    <div className="flex flex-col items-center gap-2" data-ring={label}>
      <div className="text-xs font-medium tracking-widest text-gray-500 uppercase">{label}</div>
      <div className="flex shrink-0 items-center justify-center" style={{ width: EXTENT.width, height: EXTENT.height }}>
        <div className="relative shrink-0" style={{ width: RING.box.width, height: RING.box.height }}>
          <div className="rounded-full border border-gray-300 bg-linear-to-b from-gray-50 to-gray-200 shadow-sm" style={centred(RING.back)} />
          <div className="rounded-full bg-gray-500/15 backdrop-blur-sm" style={{ ...centred(RING.band), boxShadow: "inset 0 1px 3px rgba(0, 0, 0, 0.08)" }} />
          <div className="rounded-full bg-black/5" style={centred(RING.inner)} />
          <div className="absolute inset-0 flex items-center justify-center text-5xl font-semibold text-gray-300 select-none">{label[0]}</div>
          {SENSOR_LAYOUT[label].map((sensor, position) => {
            const { angle, dx, dy } = pillPlacement(position);
            const turn = angle + 90;
            const style = qualityStyle(dataQuality?.[sensor.qualityKey], streaming);
            return (
              <div
                key={position}
                data-sensor={sensor.qualityKey}
                className={`flex items-center justify-center rounded-full text-xs font-bold text-white ${style.sensorColor}`}
                style={{
                  ...centred(RING.pill),
                  transform: `translate(${dx}px, ${dy}px) rotate(${turn}deg)`,
                }}
              >
                <span style={{ transform: `rotate(${-turn}deg)` }}>{sensor.value}</span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
