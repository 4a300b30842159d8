import type { InputHTMLAttributes } from "react";
import type { LucideIcon } from "lucide-react";

const SIZES: Record<string, string> = { sm: "p-2 text-xs", base: "p-2.5 text-sm", lg: "p-4 text-base" };

// Border and focus colours; the 2-unit focus ring takes the variant's colour.
export const TEXT_INPUT_VARIANTS: Record<string, string> = {
  default: "border-gray-300 focus:border-blue-500 focus:ring-blue-500",
  success: "border-green-500 focus:border-green-500 focus:ring-green-500",
  error: "border-red-500 focus:border-red-500 focus:ring-red-500",
  warning: "border-yellow-500 focus:border-yellow-500 focus:ring-yellow-500",
};

export interface TextInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "size"> {
  label?: string;
  size?: string;
  /** "default", "success", "error" or "warning"; any other value is "default". */
  variant?: string;
  helpText?: string;
  errorText?: string;
  backgroundColor?: string;
  leftIcon?: LucideIcon;
  rightIcon?: LucideIcon;
}

export function TextInput({
  label,
  id,
  required = false,
  disabled = false,
  size = "base",
  variant = "default",
  helpText,
  errorText,
  className = "",
  backgroundColor,
  leftIcon: LeftIcon,
  rightIcon: RightIcon,
  ...rest
}: TextInputProps) {
  const iconSize = size === "sm" ? 16 : 20;
  const field = [
    "block w-full rounded-lg border text-gray-900 focus:outline-none focus:ring-2",
    Object.hasOwn(SIZES, size) ? SIZES[size] : SIZES.base,
    Object.hasOwn(TEXT_INPUT_VARIANTS, variant) ? TEXT_INPUT_VARIANTS[variant] : TEXT_INPUT_VARIANTS.default,
    backgroundColor ? "" : "bg-gray-50",
    LeftIcon ? "ps-10" : "",
    RightIcon ? "pe-10" : "",
    disabled ? "cursor-not-allowed opacity-50" : "",
  ].join(" ");
  return (
    <div className={className}>
      {label && (
        <label htmlFor={id} className="mb-2 block text-sm font-medium text-gray-900">
          {label}
          {required && <span className="text-red-500">*</span>}
        </label>
      )}
      <div className="relative">
        {LeftIcon && (
          <span className="pointer-events-none absolute inset-y-0 start-0 flex items-center ps-3 text-gray-500">
            <LeftIcon size={iconSize} />
          </span>
        )}
        <input
          {...rest}
          type="text"
          id={id}
          required={required}
          disabled={disabled}
          className={field}
          style={backgroundColor ? { backgroundColor } : undefined}
        />
        {RightIcon && (
          <span className="pointer-events-none absolute inset-y-0 end-0 flex items-center pe-3 text-gray-500">
            <RightIcon size={iconSize} />
          </span>
        )}
      </div>
      {errorText ? (
        <p className="mt-2 text-sm text-red-600">{errorText}</p>
      ) : (
        helpText && <p className="mt-2 text-sm text-gray-500">{helpText}</p>
      )}
    </div>
  );
}
